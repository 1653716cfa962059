// What the host program sets up around the simulated board: where its
// UART lines go and how the process leaves.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The console on this process's terminal (standard input and output); the
// terminal is put in raw mode while Kivo runs. Returns 0 or -1.
int sim_host_console_terminal(void);
// UART id on a host path: a unix socket (connected to), a tty or pty (raw
// mode), or any other file (opened for writing: what the UART sends is
// written to it, nothing is received). Returns 0 or -1 with errno set.
int sim_host_uart_path(unsigned id, const char* path);
// The console on a new pty, for a terminal program or a sender to open:
// its path is printed on standard error ("kivo: console on PATH"). The
// port keeps the pty's other side open too, so programs may come and go
// on it without ending the console. Returns 0 or -1 with errno set.
int sim_host_console_new_pty(void);
// Makes the process leave with status 0 once the console's input has
// ended (end of file, hang-up of its pty or socket).
void sim_host_exit_on_console_close(void);
// Puts every terminal back as it was; safe in a signal handler. Runs by
// itself at exit and on fatal signals.
void sim_host_restore_terminals(void);

#ifdef __cplusplus
}
#endif
