// Runs one test program and, when it is still running at its deadline,
// prints the stack of every thread of it and of every process it started
// (gdb attached to each in turn), then ends them all. A test that hangs thus
// leaves in its output where each thread was waiting, which a plain kill at
// CTest's time-out does not.
//
//   test-watchdog SECONDS PROGRAM [ARGUMENT...]
//
// The program runs as this process's child, with the same standard streams,
// process group, signal mask and dispositions; its exit status (or the
// signal that ended it) becomes this process's own. Nothing is waited for
// beyond the program itself: a program that ends in time costs a fork. The
// interrupt, termination, hang-up and quit signals sent to the watchdog are
// passed on to the program. At the deadline the watchdog ends the program and
// then itself with SIGKILL, as CTest's own time-out would: a test that never
// ends fails, whatever exit status it expects.
//
// Built without the sanitizers: it forks and waits, and runs no test code.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The longest one process's dump may take; gdb reading a large test program's
// debug information on a loaded machine takes seconds, not minutes.
constexpr double kDumpLimitSeconds = 60;
constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signal mask the watchdog was started with, which its children get back.
sigset_t originalMask;

void say(const std::string& text) {
    const std::string line = "test-watchdog: " + text + "\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

timespec span(double seconds) {
    if (seconds < 0) seconds = 0;
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    return t;
}

// The signals this process takes with sigtimedwait rather than by delivery.
sigset_t watchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (int sig : kPassedOn) sigaddset(&set, sig);
    return set;
}

// The program and what became of it.
struct Watched {
    pid_t pid = -1;
    std::optional<int> status;

    // Reaps it if it has ended.
    void poll() {
        if (status) return;
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) status = s;
    }
};

// Waits until `until` (or for ever when absent) for `other` (a helper) or,
// when `other` is -1, the program to end, passing signals on meanwhile.
// Returns the helper's status when it ended in time.
std::optional<int> waitUntil(Watched& watched, pid_t other, std::optional<double> until) {
    const sigset_t set = watchedSignals();
    for (;;) {
        watched.poll();
        if (other == -1 && watched.status) return watched.status;
        if (other != -1) {
            int s = 0;
            if (waitpid(other, &s, WNOHANG) == other) return s;
        }
        siginfo_t info{};
        int sig = 0;
        if (until) {
            const double left = *until - now();
            if (left <= 0) return std::nullopt;
            const timespec wait = span(left);
            sig = sigtimedwait(&set, &info, &wait);
        } else {
            sig = sigwaitinfo(&set, &info);
        }
        if (sig > 0 && sig != SIGCHLD && !watched.status) kill(watched.pid, sig);
    }
}

std::string commandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The program and every process below it, parents before their children.
std::vector<pid_t> processTree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0') continue;
            std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
            std::string stat;
            std::getline(in, stat);
            // "pid (name) state ppid …": the name may hold spaces and brackets.
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            long ppid = 0;
            if (rest >> state >> ppid) children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
        }
        closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : children[tree[i]]) tree.push_back(child);
    return tree;
}

// gdb's account of every thread of `pid`, on this process's standard error.
void dumpStacks(Watched& watched, pid_t pid) {
    say("the stack of every thread of process " + std::to_string(pid) + ": " + commandOf(pid));
    const std::string target = std::to_string(pid);
    const pid_t gdb = fork();
    if (gdb == 0) {
        sigprocmask(SIG_SETMASK, &originalMask, nullptr);
        // gdb reads no commands from the runner's input, and writes where
        // the watchdog does.
        const int none = open("/dev/null", O_RDONLY);
        if (none >= 0) dup2(none, STDIN_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        const char* const argv[] = {"gdb", "-nx", "-batch", "-p", target.c_str(),
                                    // Nothing is fetched from the network for it.
                                    "-iex", "set debuginfod enabled off", "-ex", "set pagination off",
                                    "-ex", "thread apply all bt", nullptr};
        execvp("gdb", const_cast<char* const*>(argv));
        say(std::string("cannot run gdb: ") + std::strerror(errno));
        _exit(127);
    }
    if (gdb < 0) {
        say(std::string("cannot start gdb: ") + std::strerror(errno));
        return;
    }
    if (!waitUntil(watched, gdb, now() + kDumpLimitSeconds)) {
        kill(gdb, SIGKILL);
        waitpid(gdb, nullptr, 0);
        say("gdb took longer than " + std::to_string(static_cast<int>(kDumpLimitSeconds)) + " s and was stopped");
    }
}

// Ends this process by `sig`, without a core file of its own.
[[noreturn]] void endBy(int sig) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    std::exit(128 + sig);
}

// Ends as the program ended (its exit status, or the same signal), so the
// runner reports the test as if it had run the program itself.
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
    endBy(WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const double seconds = argc >= 3 ? std::strtod(argv[1], &end) : 0;
    if (argc < 3 || end == argv[1] || *end != '\0' || !(seconds > 0)) {
        std::fprintf(stderr, "usage: %s SECONDS PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }

    // A runner that ignores SIGCHLD would have the program reaped unseen.
    signal(SIGCHLD, SIG_DFL);
    const sigset_t set = watchedSignals();
    sigprocmask(SIG_BLOCK, &set, &originalMask);

    const pid_t self = getpid();
    Watched watched;
    watched.pid = fork();
    if (watched.pid == 0) {
        // The program never outlives the watchdog, and the watchdog's gdb may
        // attach to it where only a parent may trace a process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(127);
        prctl(PR_SET_PTRACER, self);
        sigprocmask(SIG_SETMASK, &originalMask, nullptr);
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "test-watchdog: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    if (watched.pid < 0) {
        std::perror("test-watchdog: fork");
        return 127;
    }

    const double started = now();
    if (const auto status = waitUntil(watched, -1, started + seconds)) endAs(*status);

    say(commandOf(watched.pid) + " still runs after " + argv[1] + " s: it is ended once every thread's stack is shown");
    // Children first: the program a test is about is the last one a wrapper
    // (cmake, xvfb-run) starts, and CTest's own time-out may cut the dumps short.
    const std::vector<pid_t> tree = processTree(watched.pid);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        watched.poll();
        if (watched.status) break;
        dumpStacks(watched, *it);
    }
    watched.poll();
    if (!watched.status) {
        for (pid_t pid : processTree(watched.pid)) kill(pid, SIGKILL);
        waitUntil(watched, -1, std::nullopt);
    }
    say("ended after " + std::to_string(static_cast<int>(now() - started)) + " s");
    endBy(SIGKILL);
}
