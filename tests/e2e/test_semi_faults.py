"""Host files under "/semi" from a scratch directory that holds symbolic
links out of it, a subdirectory, names the emulator reads as its own, and a
link to a full device: nothing outside the directory is read or written, a
directory is no file, and a failed write says so."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import pexpect  # noqa: E402

# (Lua line, what it must print, builds it applies to)
# (case, line typed, what it prints, builds)
CASES = [
    # Links out of the directory: the host build opens beneath it. (QEMU
    # follows links; its board gets a directory of its own instead.)
    ("link_to_a_file_outside", "print('victim', io.open('/semi/victimlink', 'w'))", "victim\tnil", {"host"}),
    ("link_to_a_folder_outside", "print('dirlink', io.open('/semi/dirlink/new.txt', 'w'))", "dirlink\tnil", {"host"}),
    ("link_to_a_host_file", "print('hostname', io.open('/semi/hostlink'))", "hostname\tnil", {"host"}),
    ("folder_is_not_a_file", "print('dir', io.open('/semi/sub'))", "dir\tnil", {"host", "qemu"}),
    ("console_name_refused", "print('tt', io.open('/semi/:tt', 'w'))", "tt\tnil", {"host", "qemu"}),
    ("features_name_refused", "print('feat', io.open('/semi/:semihosting-features'))", "feat\tnil", {"host", "qemu"}),
    ("full_device_reports_io_error", "f = io.open('/semi/full', 'w') print('full', f:write(string.rep('x', 5000)))",
     "full\tnil\tI/O error\t5", {"qemu"}),
    ("plain_file_reads", "print('plain', io.open('/semi/plain.txt'):read('*a'))", "plain\tinside", {"host", "qemu"}),
]


def scratch(root):
    mapped = os.path.join(root, "map")
    outside = os.path.join(root, "outside")
    os.makedirs(os.path.join(mapped, "sub"))
    os.makedirs(outside)
    with open(os.path.join(outside, "victim.txt"), "w") as f:
        f.write("keep")
    with open(os.path.join(mapped, "plain.txt"), "w") as f:
        f.write("inside")
    os.symlink("../outside/victim.txt", os.path.join(mapped, "victimlink"))
    os.symlink("../outside", os.path.join(mapped, "dirlink"))
    os.symlink("/etc/hostname", os.path.join(mapped, "hostlink"))
    os.symlink("/dev/full", os.path.join(mapped, "full"))
    return mapped, outside


def boot(target, path, mapped):
    if target == "host":
        return pexpect.spawn(path, ["--semi", mapped], timeout=20)
    # Semihosting maps QEMU's working directory.
    return pexpect.spawn("qemu-system-arm", [
        "-M", "mps2-an385", "-nographic", "-no-reboot", "-kernel", path, "-monitor", "none",
        "-semihosting-config", "enable=on,target=native", "-chardev", "stdio,id=con,signal=off",
        "-serial", "null", "-serial", "chardev:con"], timeout=20, cwd=mapped)


def semi_case(line, want):
    def run(target, path):
        mapped, outside = scratch(harness.scratch())
        with harness.session(target, boot(target, path, mapped)) as child:
            child.expect(rb"\r+\n> ")
            child.send(line.encode() + b"\r")
            i = child.expect([rb"\r+\n" + want.encode() + rb"(?=[\t\r])", rb"\r+\n> "])
            if i != 0:
                harness.fail("%s: %s printed %r, want %r" % (target, line, child.before, want))
            child.expect(rb"\r+\n> ")
        with open(os.path.join(outside, "victim.txt")) as f:
            if f.read() != "keep":
                harness.fail("%s: the file outside was overwritten" % target)
        if os.listdir(outside) != ["victim.txt"]:
            harness.fail("%s: a file was made outside: %r" % (target, os.listdir(outside)))
        for name in (":tt", ":semihosting-features"):
            if os.path.exists(os.path.join(mapped, name)):
                harness.fail("%s: %s was created" % (target, name))
    return run


for name, line, want, builds in CASES:
    harness.case(semi_case(line, want), name=name, on=sorted(builds))


if __name__ == "__main__":
    harness.main()
