// Host side of the simulated board's lines: terminals in raw mode (so every
// key, Ctrl+C and Ctrl+Z included, reaches Kivo as a byte), pty and socket
// attachments, and restoring the terminals on every way out of the process.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include "platform.h"
#include "control.h"
#include "terminals.h"
#include "port.h"

namespace {

constexpr int MAX_SAVED = 8;

struct Saved {
    int fd;
    int flags;  // file status flags before the port changed them
    bool tty;   // tio holds the terminal settings to put back
    struct termios tio;
};

Saved saved[MAX_SAVED];
volatile sig_atomic_t nsaved = 0;
bool hooks_installed = false;

constexpr int FATAL[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[sizeof FATAL / sizeof FATAL[0]];

void on_fatal(int sig, siginfo_t* info, void*) {
    sim_host_restore_terminals();
    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer's report): re-raised when it was sent by a process (a
    // si_code of 0 or below, a fault signal included), and by returning for
    // a real fault, which then happens again.
    for (unsigned i = 0; i < sizeof FATAL / sizeof FATAL[0]; i++)
        if (FATAL[i] == sig) sigaction(sig, &previous[i], nullptr);
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (!fault || info->si_code <= 0) raise(sig);
}

void install_hooks() {
    if (hooks_installed) return;
    hooks_installed = true;
    atexit(sim_host_restore_terminals);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (unsigned i = 0; i < sizeof FATAL / sizeof FATAL[0]; i++) sigaction(FATAL[i], &sa, &previous[i]);
}

// Raw mode on a terminal, remembering its settings (once per descriptor).
void make_raw(int fd) {
    struct termios tio;
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) return;
    install_hooks();
    for (int i = 0; i < nsaved; i++)
        if (saved[i].fd == fd) return;
    if (nsaved == MAX_SAVED) return;
    saved[nsaved] = {fd, fcntl(fd, F_GETFL), true, tio};
    nsaved = nsaved + 1;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
}

// Remembers the status flags of a non-terminal descriptor the port will
// switch to asynchronous input, so a shared descriptor is left as found.
void remember_flags(int fd) {
    if (isatty(fd)) return;
    for (int i = 0; i < nsaved; i++)
        if (saved[i].fd == fd) return;
    if (nsaved == MAX_SAVED) return;
    install_hooks();
    saved[nsaved] = {fd, fcntl(fd, F_GETFL), false, {}};
    nsaved = nsaved + 1;
}

int connect_socket(const char* path) {
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(addr.sun_path, path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void console_closed() { exit(0); }

}  // namespace

extern "C" {

void sim_host_restore_terminals(void) {
    for (int i = 0; i < nsaved; i++) {
        const Saved& s = saved[i];
        if (s.tty) tcsetattr(s.fd, TCSANOW, &s.tio);
        fcntl(s.fd, F_SETFL, s.flags);
    }
}

int sim_host_console_terminal(void) {
    make_raw(STDIN_FILENO);
    remember_flags(STDIN_FILENO);
    return sim_uart_attach(CON_UART_ID, STDIN_FILENO, STDOUT_FILENO);
}

int sim_host_uart_path(unsigned id, const char* path) {
    if (id >= NUM_UART) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    int fd;
    if (stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
        fd = connect_socket(path);
        if (fd < 0) return -1;
        return sim_uart_attach(id, fd, fd);
    }
    if (stat(path, &st) == 0 && S_ISCHR(st.st_mode)) {
        fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
        make_raw(fd);
        return sim_uart_attach(id, isatty(fd) ? fd : -1, fd);
    }
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    return sim_uart_attach(id, -1, fd);
}

int sim_host_console_new_pty(void) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    // Held open for the life of the process: with no program on the pty its
    // master would read as hung up, which ends the console.
    const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        const int e = errno;
        close(master);
        errno = e;
        return -1;
    }
    struct termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
    }
    fprintf(stderr, "kivo: console on %s\n", name);
    fflush(stderr);
    return sim_uart_attach(CON_UART_ID, master, master);
}

void sim_host_exit_on_console_close(void) { sim::console_closed_hook = console_closed; }

}  // extern "C"
