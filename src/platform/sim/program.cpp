// The simulated board as a Linux program.
//
//   kivo [--console PATH|pty] [--semi DIR] [--uart N=PATH]... [--sd IMAGE] [--can DIR]
//        [--trace FILE.vcd [--trace-signals LIST] [--trace-window [FROM:]TO] [--trace-limit SIZE]]
//        [--lua ARGS...]
//
// --trace writes a waveform trace of the board's pins and buses from boot
// until the process ends (trace.h); the window's times take a unit
// (ns, us, ms, s), the size limit K, M or G.
//
// --console pty puts the console on a new pty and prints its path.
//
// Without --lua the board boots as the firmware does (devices, boot script,
// shell) and the process ends when the shell is left. With --lua it brings
// up the devices and runs the interpreter front-end with ARGS, as the
// shell's lua command would, and exits with its result.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include "boot.h"
#include "devman.h"
#include "control.h"
#include "terminals.h"
#include "trace.h"

namespace {

const char USAGE[] =
    "usage: kivo [--console PATH|pty] [--semi DIR] [--uart N=PATH]... [--sd IMAGE] [--can DIR]\n"
    "            [--trace FILE.vcd [--trace-signals LIST] [--trace-window [FROM:]TO] [--trace-limit SIZE]]\n"
    "            [--lua ARGS...]\n";

int usage_error(const char* what, const char* arg) {
    fprintf(stderr, "kivo: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
    fputs(USAGE, stderr);
    return 2;
}

// Index of the script word in argv (from 1), as the interpreter's option
// scan finds it, or 0 when there is none (or the options are malformed,
// which the interpreter reports itself).
int script_index(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-') return i;
        if (!strcmp(a, "-")) return 0;  // standard input
        if (!strcmp(a, "--")) return i + 1 < argc ? i + 1 : 0;
        if (!strcmp(a, "-i") || !strcmp(a, "-v")) continue;
        if ((a[1] == 'e' || a[1] == 'l' || a[1] == 'm')) {
            if (!a[2]) i++;  // the argument is the next word
            continue;
        }
        return 0;
    }
    return 0;
}

// True when path begins with the name of a registered device and a "/".
bool names_device(const char* path) {
    for (int i = 0; i < dm_get_num_devices(); i++) {
        const DM_DEVICE* d = dm_get_device_at(i);
        if (!d) continue;
        const size_t n = strlen(d->name);
        if (n && !strncasecmp(path, d->name, n) && path[n] == '/') return true;
    }
    return false;
}

int run_lua(int nargs, char** args) {
    char** argv = static_cast<char**>(calloc(static_cast<size_t>(nargs) + 2, sizeof(char*)));
    if (!argv) return 1;
    argv[0] = const_cast<char*>("lua");
    for (int i = 0; i < nargs; i++) argv[i + 1] = args[i];
    const int s = script_index(nargs + 1, argv);
    char* semi = nullptr;
    if (s > 0 && !names_device(argv[s])) {
        // A host path: read it through the semihosting device.
        const char* word = argv[s];
        const size_t n = strlen(word) + sizeof "/semi/";
        semi = static_cast<char*>(malloc(n));
        if (!semi) {
            free(argv);
            return 1;
        }
        snprintf(semi, n, "/semi%s%s", word[0] == '/' ? "" : "/", word);
        argv[s] = semi;
    }
    const int rc = lua_main(nargs + 1, argv);
    free(semi);
    free(argv);
    return rc;
}

// A process started without some of its standard descriptors would hand
// their numbers to the first files it opens, and the console would then
// read and write those: /dev/null takes the empty places first.
void fill_standard_fds() {
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0) {
            const int n = open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                dup2(n, fd);
                close(n);
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_fds();
    const char* console = nullptr;
    const char* semi = ".";
    const char* sd_image = nullptr;  // the SD card slot is empty without one
    int lua_at = -1;
    struct UartOpt {
        unsigned id;
        const char* path;
    } uarts[8];
    int nuarts = 0;
    const char* can_bus = nullptr;  // --can: the directory of the shared CAN bus
    const char* trace_path = nullptr;
    sim_trace_options trace = {nullptr, 0, 0, 0};

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcmp(a, "--lua")) {
            lua_at = i + 1;
            break;
        }
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            fputs(USAGE, stdout);
            return 0;
        }
        const bool takes = !strcmp(a, "--console") || !strcmp(a, "--semi") || !strcmp(a, "--uart") ||
                           !strcmp(a, "--sd") || !strcmp(a, "--can") || !strncmp(a, "--trace", 7);
        if (!takes) return usage_error("unknown option", a);
        if (i + 1 >= argc) return usage_error("missing argument of", a);
        const char* v = argv[++i];
        if (!strcmp(a, "--trace")) {
            trace_path = v;
        } else if (!strcmp(a, "--trace-signals")) {
            trace.signals = v;
        } else if (!strcmp(a, "--trace-window")) {
            const char* colon = strchr(v, ':');
            char from[32];
            if (colon && size_t(colon - v) >= sizeof from) return usage_error("--trace-window takes [FROM:]TO, not", v);
            if (colon) snprintf(from, sizeof from, "%.*s", int(colon - v), v);
            if ((colon && sim_trace_parse_time(from, &trace.from_ns) != 0) ||
                sim_trace_parse_time(colon ? colon + 1 : v, &trace.to_ns) != 0 || trace.to_ns <= trace.from_ns)
                return usage_error("--trace-window takes [FROM:]TO with units (ns, us, ms, s), not", v);
        } else if (!strcmp(a, "--trace-limit")) {
            if (sim_trace_parse_size(v, &trace.max_bytes) != 0 || trace.max_bytes == 0)
                return usage_error("--trace-limit takes a size in bytes (with K, M or G), not", v);
        } else if (!strncmp(a, "--trace", 7)) {
            return usage_error("unknown option", a);
        } else if (!strcmp(a, "--can")) {
            can_bus = v;
        } else if (!strcmp(a, "--console")) {
            console = v;
        } else if (!strcmp(a, "--semi")) {
            semi = v;
        } else if (!strcmp(a, "--sd")) {
            sd_image = v;
        } else {
            if (!isdigit(static_cast<unsigned char>(v[0])) || v[1] != '=' || v[0] - '0' > 4 || !v[2])
                return usage_error("--uart takes N=PATH with N from 0 to 4, not", v);
            if (v[0] - '0' == 1) {
                console = v + 2;  // UART 1 is the console
                continue;
            }
            if (nuarts == 8) return usage_error("too many --uart options", nullptr);
            uarts[nuarts++] = {static_cast<unsigned>(v[0] - '0'), v + 2};
        }
    }

    if (!trace_path && (trace.signals || trace.to_ns || trace.max_bytes))
        return usage_error("--trace-signals, --trace-window and --trace-limit need --trace FILE", nullptr);
    if (sim_semi_set_root(semi) != 0) {
        fprintf(stderr, "kivo: --semi %s: %s\n", semi, strerror(errno));
        return 2;
    }
    for (int i = 0; i < nuarts; i++)
        if (sim_host_uart_path(uarts[i].id, uarts[i].path) != 0) {
            fprintf(stderr, "kivo: --uart %u=%s: %s\n", uarts[i].id, uarts[i].path, strerror(errno));
            return 2;
        }
    if (sd_image && sim_sd_insert(sd_image, SIM_SD_SDHC) != 0) {
        fprintf(stderr, "kivo: --sd %s: %s\n", sd_image, errno ? strerror(errno) : "not a card image");
        return 2;
    }
    const bool new_pty = console && !strcmp(console, "pty");
    if (new_pty ? sim_host_console_new_pty() : console ? sim_host_uart_path(1, console) : sim_host_console_terminal()) {
        fprintf(stderr, "kivo: console %s: %s\n", console ? console : "terminal", strerror(errno));
        return 2;
    }
    if (can_bus && sim_can_join(can_bus) != 0) {
        fprintf(stderr, "kivo: --can %s: %s\n", can_bus, strerror(errno));
        return 2;
    }
    if (trace_path) {
        char err[256];
        if (sim_trace_start(trace_path, &trace, err, sizeof err) != 0) {
            fprintf(stderr, "kivo: %s\n", err);
            return 2;
        }
    }
    if (kivo_boot_devices() != 0) return 1;
    if (lua_at >= 0) {
        // A host tool's output: a pipe or a file gets LF line ends.
        if (!console && !isatty(STDOUT_FILENO)) sim_console_lf_only(1);
        const int rc = run_lua(argc - lua_at, argv + lua_at);
        fflush(stdout);
        return rc;
    }
    // The board runs until its shell is left; a console whose input has
    // ended (a closed pipe or pty) can never type again, so that ends it too.
    sim_host_exit_on_console_close();
    kivo_boot_autorun();
    kivo_boot_interactive();
    fflush(stdout);
    return 0;
}
