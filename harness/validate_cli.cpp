// `zkhost validate`: levels, the isolated worker, shrinking by replays, the
// soak, and what is printed.
//
// The runs execute in a child process (this program again, with --worker),
// so that a crash of the module ends only the child: the parent then knows
// which run failed, regenerates it from the seed and shrinks it by replaying
// candidate sub-lists, each in a child of its own (--replay). A failed check
// is shrunk the same way, by the same predicate (the same kind of failure).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/alloc_probe.h"
#include "harness/validate.h"
#include "harness/validate_ops.h"
#include "harness/zkhost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zkhost::validate {

namespace {

// The three codes are also how a child answers its parent. ChildPredicate takes EXIT_USAGE to mean
// that a candidate could not be run at all and EXIT_PASS to mean a clean ending, so they have to
// stay distinct.
constexpr int EXIT_PASS = 0;
constexpr int EXIT_CHECK_FAILED = 3;
constexpr int EXIT_USAGE = 2;

// One set of options serves the parent, the worker and the replay, and main picks the role from
// it. An empty string or a -1 stands for "not given".
struct Options {
    std::string module;
    std::uint64_t seed = 1;
    int level = 5;
    // Takes effect only above zero, so --ops 0 leaves the level's number in force.
    long long opsOverride = -1;  // operations per run
    // Any value from 0 up selects by position in the plan and wins over --profile and --reach.
    int onlyRun = -1;
    std::string replay;       // run the operations of this file
    std::string worker;       // result file: be the worker
    std::string result;       // result file of a replay
    std::string out;          // where the shortest sequence is written
    // Above zero it replaces the whole plan by the single soak run, and level, run and profile no
    // longer matter.
    double soakSeconds = -1;  // audio seconds of a soak
    bool inProcess = false;
    bool heap = false;  // a replay holds the process heap flat too (soak failures)
    bool list = false;  // print the operations of the runs instead of running them
    bool quiet = false;
    bool verbose = false;
    bool reach = false;     // also the reach profiles
    std::string profiles;   // only runs of these profiles (comma-separated names)
};

// Profile, ops and seed together are enough to generate the run's operations again, which is how
// the parent recovers a list that it did not run itself.
struct RunPlan {
    Profile profile;
    std::size_t ops = 0;
    std::uint64_t seed = 0;
    bool reach = false;  // one of the reach profiles: run with --reach or when named
};

// The SplitMix64 step. Each operation in it can be undone on 64 bits, so two different inputs
// cannot give the same seed, and neighbouring inputs give seeds that look unrelated. A changed
// constant would make every known seed and run number stand for other operations.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The run kinds: name, slots, maxMics, maxFft, maxBlock, maxBlockWork,
// maxDesignWork, failures, largest. A level starts with the lifecycle run,
// cycles through small/medium/wide/long and ends with the extreme one, the
// largest instance the controls allow (500 microphones, frames of 8192);
// there the direction stays put, since one redesign costs 4M points.
constexpr Profile makeProfile(const char* name, int slots, std::int32_t mics, std::int32_t fft,
                              std::int32_t block, std::int64_t blockWork,
                              std::int64_t designWork, bool failures, bool largest) {
    // Fields that are not set below, such as the reach flags and the soak flag, keep the defaults
    // Profile gives them.
    Profile p;
    p.name = name;
    p.slots = slots;
    p.maxMics = mics;
    p.maxFft = fft;
    p.maxBlock = block;
    p.maxBlockWork = blockWork;
    p.maxDesignWork = designWork;
    p.failures = failures;
    p.largest = largest;
    return p;
}

// Has the most slots of the profiles here, with small sizes and small work limits to go with them.
constexpr Profile LIFECYCLE = makeProfile("lifecycle", 16, 8, 1024, 2048, 1 << 13, 1 << 13, true, false);
// The order is part of what a run number means. plan takes entry k % 4, so moving or adding an
// entry changes the profile that an already reported run number stands for, and the size has to
// agree with that 4.
constexpr Profile CYCLE[4] = {
    makeProfile("small", 3, 8, 1024, 4096, 1 << 15, 1 << 15, true, false),
    makeProfile("medium", 3, 64, 2048, 8192, 1 << 17, 1 << 16, true, false),
    makeProfile("wide", 2, 500, 512, 1024, 1 << 17, 1 << 15, true, false),
    makeProfile("long", 2, 16, 8192, 32768, 1 << 17, 1 << 16, true, false),
};
// maxBlockWork is exactly maxMics times maxBlock: 500 * 16384 = 8192000, which still fits an int.
constexpr Profile EXTREME = makeProfile("extreme", 1, 500, 8192, 16384, 500 * 16384, 1 << 12, false, true);

// The reach profiles: pin sizes at the limits of int32 and of the address
// space (any block size the host may answer, up to 500 microphones; Process
// only where the announced pins are small enough to lay out), the host's
// traps unmasked, calls back into the instance from the host callback after
// construction and during it, and instances one after another with the
// module file reopened between them.
constexpr Profile reachProfile(Profile p, int flag) {
    // Each line compares with flag, so a flag from 0 to 4 turns on exactly one of the five and
    // clears the other four.
    p.overflow = flag == 0;
    p.traps = flag == 1;
    p.reentry = flag == 2;
    p.reentryLoad = flag == 3;
    p.reload = flag == 4;
    return p;
}
// The number that ends each row picks the behaviour and has to match the row's name. plan appends
// the rows in this order, so it also fixes the numbers and seeds of the reach runs.
constexpr Profile REACH[] = {
    reachProfile(makeProfile("overflow", 2, 500, 256, 4096, 1 << 16, 1 << 15, false, false), 0),
    reachProfile(makeProfile("traps", 3, 16, 2048, 4096, 1 << 15, 1 << 15, false, false), 1),
    reachProfile(makeProfile("reentry", 3, 16, 1024, 2048, 1 << 15, 1 << 14, false, false), 2),
    reachProfile(makeProfile("reentry-load", 6, 8, 1024, 2048, 1 << 13, 1 << 13, true, false), 3),
    reachProfile(makeProfile("reload", 2, 8, 1024, 1024, 1 << 13, 1 << 13, true, false), 4),
};

// Level L: a lifecycle run, 4 + 8L runs cycling small/medium/wide/long, and
// from level 7 on a run at the largest sizes; 100 + 200L operations per run.
std::vector<RunPlan> plan(const Options& o) {
    // With L = 5 there are 100 + 1000 = 1100 operations per run. Run 0 is the lifecycle run, runs
    // 1 to 44 cycle through the four profiles, and two rounds of the five reach profiles become
    // runs 45 to 54.
    const int L = std::clamp(o.level, 1, 10);
    const std::size_t ops = o.opsOverride > 0 ? static_cast<std::size_t>(o.opsOverride)
                                              : static_cast<std::size_t>(100 + 200 * L);
    std::vector<RunPlan> runs;
    // Half as many operations again as the other runs get: 1100 becomes 1650.
    runs.push_back({LIFECYCLE, ops * 3 / 2, 0});
    for (int k = 0; k < 4 + 8 * L; ++k)
        runs.push_back({CYCLE[k % 4], ops, 0});
    // This count ignores --ops and stays small because each operation can be very large: 34 at
    // level 7, 40 at level 10.
    if (L >= 7) runs.push_back({EXTREME, static_cast<std::size_t>(20 + 2 * L), 0});
    // The reach runs come after all others, so that the runs above keep
    // their numbers and seeds: 1 + L/3 of each reach profile.
    for (int k = 0; k < 1 + L / 3; ++k)
        for (const Profile& p : REACH) runs.push_back({p, ops, 0, true});
    // Seeds go by position in the full plan, before makeJob selects any runs, so --run 7 gets the
    // same seed as run 7 of a complete validation. The factor keeps neighbouring user seeds apart:
    // seed 1 covers inputs from 1000003 on and seed 2 starts at 2000006, far more than a plan's
    // length away. Unsigned wrap-around does no harm here.
    for (std::size_t r = 0; r < runs.size(); ++r) runs[r].seed = mix(o.seed * 1000003u + r);
    return runs;
}

// Whether name is in the comma-separated list.
bool listed(const std::string& list, const std::string& name) {
    // Whole items are compared, so "reentry" in the list does not select "reentry-load".
    std::size_t start = 0;
    while (start <= list.size()) {
        // find gives npos after the last comma, and min turns that into the end of the list. For
        // "small,wide" the items are 0 to 5 and 6 to 10; start then becomes 11, past the size of
        // 10, and the loop ends.
        const std::size_t end = std::min(list.find(',', start), list.size());
        if (list.compare(start, end - start, name) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Run while the arguments are parsed, so that a misspelt name ends in the usage text instead of a
// job with no runs. An empty item, as a trailing comma leaves, matches no profile and is refused
// as well.
bool knownProfiles(const std::string& list) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        bool known = name == LIFECYCLE.name || name == EXTREME.name;
        for (const Profile& p : CYCLE) known = known || name == p.name;
        for (const Profile& p : REACH) known = known || name == p.name;
        if (!known) return false;
        start = end + 1;
    }
    return true;
}

// Used both for the soak run and for a replay with --heap, so that the two reserve host buffers
// for the same sizes.
Profile soakProfile() {
    Profile p;
    p.name = "soak";
    p.slots = 1;
    p.maxMics = 8;
    p.maxFft = 8192;
    p.maxBlock = 4096;
    p.maxBlockWork = 1 << 15;
    p.maxDesignWork = 1 << 15;
    p.soak = true;
    return p;
}

// --- processes ---

std::string selfPath(const std::string& fallback) {
#if defined(_WIN32)
    char buf[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // When the path does not fit, GetModuleFileNameA returns the full buffer size, so a result
    // equal to it counts as a failure and the fallback is used.
    if (n > 0 && n < sizeof buf) return std::string(buf, n);
#else
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
#endif
    return fallback;
}

// code means something only when exited is true. A child that was killed and one that could not be
// started both leave exited false, and how then carries the text for the message.
struct ChildResult {
    bool exited = false;  // exited normally with code
    int code = 0;
    std::string how;  // "exit code 3", "signal 11", "exception 0xc0000005"
};

// Starts the program and waits, without a time limit, until it ends. With silent set the child's
// output is dropped, which keeps the many replays of a shrink from flooding the terminal.
ChildResult spawn(const std::string& exe, const std::vector<std::string>& args, bool silent) {
    ChildResult r;
#if defined(_WIN32)
    // Each argument goes in quotes so that a path with spaces reaches the child as one argument.
    std::string line = "\"" + exe + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    HANDLE nul = INVALID_HANDLE_VALUE;
    if (silent) {
        // The handle has to be inheritable, and CreateProcessA has to be told to inherit handles,
        // or the child could not write to it. That is why both depend on silent.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ, &sa,
                          OPEN_EXISTING, 0, nullptr);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = nul;
        si.hStdError = nul;
    }
    PROCESS_INFORMATION pi;
    // CreateProcessA takes the command line through a non-const pointer, so it gets a
    // zero-terminated copy of its own.
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, silent ? TRUE : FALSE, 0,
                        nullptr, nullptr, &si, &pi)) {
        r.how = "could not start " + exe;
        if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
        return r;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Both handles from CreateProcessA belong to the caller. Shrinking starts a child per
    // candidate, so handles left open would pile up.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    // Codes from 0xC0000000 up are the range of system error statuses, and endOnException passes
    // the exception code on as the exit code. An access violation thus arrives as 0xc0000005 and
    // is reported as an exception, while the program's own small codes count as normal exits.
    if (code >= 0xC0000000u) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "exception 0x%08lx", static_cast<unsigned long>(code));
        r.how = buf;
    } else {
        r.exited = true;
        r.code = static_cast<int>(code);
        r.how = "exit code " + std::to_string(code);
    }
#else
    // The pointers refer to the strings in exe and args, which live until execv. The casts are
    // needed because execv takes non-const pointers, though it does not change the text.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Text still in the parent's buffers has to go out first, or it would appear after what the
    // child prints.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
        r.how = "fork failed";
        return r;
    }
    if (pid == 0) {
        if (silent) {
            // If the null device cannot be opened the child still runs, only with its output
            // visible.
            const int fd = open("/dev/null", O_WRONLY);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffers that this copy
        // shares with the parent. The parent sees exit code 127 and, for a worker, no "begin"
        // line, and reports that it did not start.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt waitpid before the child has ended, so the call is repeated until it
    // returns the child's status.
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.code = WEXITSTATUS(status);
        r.how = "exit code " + std::to_string(r.code);
    } else if (WIFSIGNALED(status)) {
        r.how = "signal " + std::to_string(WTERMSIG(status));
    }
#endif
    return r;
}

#if defined(_WIN32)
// The exception code becomes the exit code, where spawn recognizes it. TerminateProcess runs no
// exit handlers, which might fail again in a process whose memory is already damaged.
LONG WINAPI endOnException(EXCEPTION_POINTERS* e) {
    TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

// A crash in the worker or a replay should end that process quietly, with
// a code the parent can tell from a failed check.
void quietCrashes() {
#if defined(_WIN32)
    // An error dialog would keep the crashed child alive until somebody closed it, with the parent
    // waiting in spawn all the while. Elsewhere nothing is needed, since a fatal signal ends the
    // process and waitpid reports it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&endOnException);
#endif
}

// The process id keeps programs running at the same time apart, and the counter keeps calls within
// one process apart. Only a name is made here; creating and removing the file is up to the caller.
std::string tempPath(const std::string& tag) {
    static int counter = 0;
#if defined(_WIN32)
    char dir[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; both
    // lead to the current directory. Its path already ends in a backslash, so no separator is
    // added.
    const std::string base = n > 0 && n < sizeof dir ? std::string(dir, n) : std::string(".\\");
    return base + "zkhost-" + std::to_string(GetCurrentProcessId()) + "-" + tag + "-" +
           std::to_string(counter++) + ".txt";
#else
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the file would land in the root directory.
    const std::string base = t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
    return base + "/zkhost-" + std::to_string(getpid()) + "-" + tag + "-" +
           std::to_string(counter++) + ".txt";
#endif
}

// Replaces an existing file. Each line of header has to begin with #, because readOps skips only
// such lines and blank ones and takes anything else for an operation.
bool writeOps(const std::string& path, const Sequence& ops, const std::string& header) {
    std::ofstream f(path, std::ios::trunc);
    if (!f) return false;
    if (!header.empty()) f << header;
    for (const Op& op : ops) f << format(op) << "\n";
    return static_cast<bool>(f);
}

// Appends to ops without clearing it and stops at the first line that does not parse, so after an
// error ops still holds the operations read before that line.
bool readOps(const std::string& path, Sequence& ops, std::string& error) {
    std::ifstream f(path);
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        ++n;
        // Counting \r as blank lets an empty line in a file with CRLF endings pass as empty.
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        Op op;
        if (!parse(line.substr(start), op)) {
            error = path + ":" + std::to_string(n) + ": not an operation: " + line;
            return false;
        }
        ops.push_back(op);
    }
    return true;
}

// The worker's result file holds one record per line, so a message with line breaks would be cut
// and its rest read as other records. The breaks travel as the control character 0x1f instead.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = '\x1f';
    return s;
}
// Both kinds of break come back as \n, so a \r\n in the original message turns into two line
// breaks.
std::string restoreLines(std::string s) {
    for (char& c : s)
        if (c == '\x1f') c = '\n';
    return s;
}

// The numbers carry no names in the file, so their order here and in readFigures has to be the
// same. A new field goes into both functions, along with the count of 14 that readFigures checks.
void writeFigures(std::FILE* f, const Figures& g) {
    std::fprintf(f,
                 "figures %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64
                 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64
                 " %" PRIu64 " %" PRIu64 "\n",
                 g.instances, g.maxAlive, g.operations, g.calls, g.blocks, g.frames, g.samples,
                 g.refusals, g.moduleAllocations, g.sizeRefusals, g.trapCalls, g.nestedCalls,
                 g.reloads, g.unmapped);
}

// True only when all 14 numbers were read. On a shorter line the fields before the gap have
// already been overwritten.
bool readFigures(const std::string& line, Figures& g) {
    return std::sscanf(line.c_str(),
                       "figures %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                       " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                       " %" SCNu64 " %" SCNu64 " %" SCNu64,
                       &g.instances, &g.maxAlive, &g.operations, &g.calls, &g.blocks, &g.frames,
                       &g.samples, &g.refusals, &g.moduleAllocations, &g.sizeRefusals,
                       &g.trapCalls, &g.nestedCalls, &g.reloads, &g.unmapped) == 14;
}

// Samples are shown to three significant digits, so 123456789 prints as 1.23e+08; the other
// figures are exact.
std::string describeFigures(const Figures& g) {
    char buf[768];
    std::snprintf(buf, sizeof buf,
                  "%" PRIu64 " instances (up to %" PRIu64 " alive at once), %" PRIu64
                  " operations, %" PRIu64 " calls into the module, %" PRIu64
                  " Process blocks, %" PRIu64 " frames, %.3g microphone samples, %" PRIu64
                  " allocations refused on purpose, %" PRIu64 " module allocations tracked",
                  g.instances, g.maxAlive, g.operations, g.calls, g.blocks, g.frames,
                  static_cast<double>(g.samples), g.refusals, g.moduleAllocations);
    std::string r = buf;
    // The reach figures, when a reach run contributed.
    if (g.sizeRefusals != 0) r += strf(", %" PRIu64 " configurations refused as too large", g.sizeRefusals);
    if (g.trapCalls != 0) r += strf(", %" PRIu64 " calls with the traps unmasked", g.trapCalls);
    if (g.nestedCalls != 0) r += strf(", %" PRIu64 " calls from inside the host callback", g.nestedCalls);
    if (g.reloads != 0)
        r += strf(", %" PRIu64 " reopenings of the module file (%" PRIu64 " with the file unmapped in between)",
                  g.reloads, g.unmapped);
    return r;
}

// Returns the exit code so that main can pass it straight on. --worker, --result, --heap and
// --quiet are left out of the text because the program hands them to its own children.
int usage() {
    std::fprintf(stderr,
                 "usage: zkhost validate [module] [--seed S] [--level 1..10] [--ops N] [--run R]\n"
                 "                       [--reach] [--profile NAME[,NAME...]]\n"
                 "                       [--soak SECONDS] [--replay FILE] [--out FILE]\n"
                 "                       [--list] [--in-process] [--verbose]\n"
                 "  module defaults to %s next to this program\n"
                 "  --level   how much to run (10: the most; see docs/validation.md)\n"
                 "  --ops     operations per run instead of the level's number\n"
                 "  --run     only run R of the level\n"
                 "  --reach   also the reach runs: overflow, traps, reentry, reentry-load, reload\n"
                 "  --profile only the runs of these profiles (lifecycle, small, medium, wide,\n"
                 "            long, extreme, or a reach profile)\n"
                 "  --soak    stream SECONDS of audio through one instance instead\n"
                 "  --replay  run the operations listed in FILE (as a failure writes them)\n"
                 "  --out     where a failure's shortest sequence is written\n"
                 "  --list    print the operations of the runs (replay format) and stop\n",
                 moduleFileName());
    return EXIT_USAGE;
}

// False leads to the usage text. When an option is repeated, the last one counts.
bool parseArgs(const std::vector<std::string>& args, Options& o) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // Takes the next argument as the value, even one that begins with a dash, and moves k past
        // it. k is captured by reference, so the loop does not read the value again as an option.
        auto value = [&](std::string& out) {
            if (k + 1 >= args.size()) return false;
            out = args[++k];
            return true;
        };
        std::string v;
        if (a == "--seed") {
            if (!value(v)) return false;
            // Base 0 accepts other notations too: 0x10 is 16, and 010 is octal and gives 8.
            o.seed = std::strtoull(v.c_str(), nullptr, 0);
        } else if (a == "--level") {
            if (!value(v)) return false;
            o.level = std::atoi(v.c_str());
            // atoi gives 0 for text that is not a number, so this check refuses that along with
            // levels out of range.
            if (o.level < 1 || o.level > 10) return false;
        } else if (a == "--ops") {
            if (!value(v)) return false;
            o.opsOverride = std::atoll(v.c_str());
        } else if (a == "--run") {
            if (!value(v)) return false;
            o.onlyRun = std::atoi(v.c_str());
        } else if (a == "--soak") {
            if (!value(v)) return false;
            o.soakSeconds = std::atof(v.c_str());
        } else if (a == "--replay") {
            if (!value(o.replay)) return false;
        } else if (a == "--worker") {
            if (!value(o.worker)) return false;
        } else if (a == "--result") {
            if (!value(o.result)) return false;
        } else if (a == "--out") {
            if (!value(o.out)) return false;
        } else if (a == "--in-process") {
            o.inProcess = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--heap") {
            o.heap = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--reach") {
            o.reach = true;
        } else if (a == "--profile") {
            if (!value(o.profiles) || !knownProfiles(o.profiles)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else if (o.module.empty()) {
            // The first argument without a dash is the module; a second one is an error.
            o.module = a;
        } else {
            return false;
        }
    }
    // Settled here, before any role is chosen, so the parent hands its children the full choice
    // and they do not look for a default themselves.
    if (o.module.empty()) o.module = defaultModulePath();
    return true;
}

// The runs a worker (or an in-process validation) does.
struct Job {
    // Holds the whole plan even when only some runs are chosen, so that an index into it is the
    // run number seen in messages, in the result file and in --run.
    std::vector<RunPlan> runs;
    std::vector<std::size_t> indices;  // which of them
    RunSettings settings;
    bool soak = false;
};

// Depends on the options alone. The parent and the worker each call it and have to arrive at the
// same plan, because the worker reports a failing run only by its index. An option that changes
// the result here also has to be passed on in validateMain.
Job makeJob(const Options& o) {
    Job j;
    if (o.soakSeconds > 0) {
        // Static because settings.reserveFor keeps a pointer to it after this function has
        // returned.
        static Profile soak = soakProfile();
        j.soak = true;
        // The operation count stays 0, since opsOf measures a soak in seconds.
        j.runs.push_back({soak, 0, mix(o.seed)});
        j.indices.push_back(0);
        j.settings.reserveFor = &soak;
        // The heap of the whole process is watched only when the allocation probe is not available
        // to give exact answers.
        j.settings.processHeap = !probe::available();
        return j;
    }
    j.runs = plan(o);
    for (std::size_t r = 0; r < j.runs.size(); ++r) {
        const RunPlan& p = j.runs[r];
        bool chosen;
        // --run comes first, then --profile, then the default of everything except the reach runs.
        // A reach run asked for by number or by name therefore needs no --reach.
        if (o.onlyRun >= 0)
            chosen = static_cast<std::size_t>(o.onlyRun) == r;
        else if (!o.profiles.empty())
            chosen = listed(o.profiles, p.profile.name);
        else
            chosen = !p.reach || o.reach;
        if (chosen) j.indices.push_back(r);
    }
    return j;
}

// The settings one run goes with: the job's, the module as a handle that
// Reload may reopen, and for the reload runs the host's buffers reserved up
// front, so that the heap between two reopenings holds still.
RunSettings settingsFor(const Job& job, const RunPlan& r, Module& module) {
    RunSettings s = job.settings;
    s.reloadable = &module;
    // The pointer leads into the plan that was passed in, so the returned settings must not
    // outlive the job. A soak has already set reserveFor and keeps its own.
    if (r.profile.reload && s.reserveFor == nullptr) s.reserveFor = &r.profile;
    return s;
}

// Both the worker and reportFailure get their operations here. Since the list follows from seed,
// profile and length, the worker does not have to send it to the parent.
Sequence opsOf(const Options& o, const RunPlan& r) {
    if (o.soakSeconds > 0) return generateSoak(r.seed, r.profile, o.soakSeconds);
    return generate(r.seed, r.profile, r.ops);
}

// --worker: run the job, report to the result file line by line.
int worker(const Options& o) {
    // Set up before the module is opened, so that a crash while it loads also ends quietly.
    quietCrashes();
    Module module(o.module);
    std::FILE* f = std::fopen(o.worker.c_str(), "w");
    if (f == nullptr) return EXIT_USAGE;
    if (!module.isOpen()) {
        // The parent prints this line and stops with the usage code, so a module that cannot be
        // opened is not taken for a failed run.
        std::fprintf(f, "error %s\n", oneLine(module.error()).c_str());
        std::fclose(f);
        return EXIT_USAGE;
    }
    const Job job = makeJob(o);
    Figures total;
    for (std::size_t r : job.indices) {
        std::fprintf(f, "begin %zu\n", r);
        // The flush has to come before the run. If the module crashes, buffered text is lost, and
        // the last "begin" on disk is what tells the parent which run it was. It also pushes out
        // the figures of the run before.
        std::fflush(f);
        const Sequence ops = opsOf(o, job.runs[r]);
        Figures fig;
        const Outcome out = run(module, ops, fig, settingsFor(job, job.runs[r], module));
        // Added before the outcome is looked at, so the failing run counts in the figures too.
        total.add(fig);
        if (out.failed) {
            // The parent reads the kind with >>, so it has to be a single word. The text with
            // spaces goes on the "message" line, which has to follow this one.
            std::fprintf(f, "fail %zu %zu %s\n", r, out.op, out.kind.c_str());
            std::fprintf(f, "message %s\n", oneLine(out.message).c_str());
            writeFigures(f, total);
            std::fclose(f);
            return EXIT_CHECK_FAILED;
        }
        std::fprintf(f, "pass %zu %zu\n", r, ops.size());
        writeFigures(f, total);  // so that a crash in a later run still shows what ran
        if (o.verbose)
            std::printf("  run %zu (%s, seed %" PRIu64 "): %zu operations passed\n", r,
                        job.runs[r].profile.name, job.runs[r].seed, ops.size());
    }
    writeFigures(f, total);
    // Written last. Without this line the parent does not accept the worker's result as a pass.
    std::fprintf(f, "done\n");
    std::fclose(f);
    return EXIT_PASS;
}

// --replay: one list of operations, in this process.
int replay(const Options& o) {
    quietCrashes();
    Sequence ops;
    std::string error;
    if (!readOps(o.replay, ops, error)) {
        std::fprintf(stderr, "zkhost validate: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    Module module(o.module);
    if (!module.isOpen()) {
        std::fprintf(stderr, "zkhost validate: %s\n", module.error().c_str());
        return EXIT_USAGE;
    }
    Figures fig;
    static const Profile soak = soakProfile();
    RunSettings settings;
    // A soak failure can lie in how the process heap grows, which a plain replay does not watch.
    // The flag brings back that check together with the buffers reserved for the soak.
    if (o.heap) {
        settings.processHeap = true;
        settings.reserveFor = &soak;
    }
    settings.reloadable = &module;
    const Outcome out = run(module, ops, fig, settings);
    // Written only after the run has returned, so a missing file tells ChildPredicate that the
    // process died on the way. The run number is a fixed 0, which keeps the line in the same form
    // as the worker's.
    if (!o.result.empty()) {
        if (std::FILE* f = std::fopen(o.result.c_str(), "w")) {
            if (out.failed)
                std::fprintf(f, "fail 0 %zu %s\n", out.op, out.kind.c_str());
            else
                std::fprintf(f, "pass\n");
            std::fclose(f);
        }
    }
    if (!o.quiet) {
        if (out.failed) {
            // op counts from 0; the printed number counts from 1, like the list that reportFailure
            // prints.
            std::printf("FAIL: %s at operation %zu (%s)\n  %s\n", out.kind.c_str(), out.op + 1,
                        describe(ops[out.op]).c_str(), out.message.c_str());
        } else {
            std::printf("PASS: %zu operations (%s)\n", ops.size(), describeFigures(fig).c_str());
        }
    }
    return out.failed ? EXIT_CHECK_FAILED : EXIT_PASS;
}

// For a crash only the run is known, because the worker writes nothing between "begin" and the end
// of a run. opKnown is then false and op must not be used to cut the list.
struct Failed {
    std::size_t run = 0;
    bool opKnown = false;
    std::size_t op = 0;
    std::string kind;     // check category, or "crash"
    std::string message;  // what the check said, or how the process ended
};

// Whether ops fail the same way, tried in a child of its own.
class ChildPredicate {
public:
    // Keeps a reference to the options, which therefore have to outlive the object. The two file
    // names are chosen once and used again for every candidate, and the destructor removes both
    // files.
    ChildPredicate(const Options& o, std::string exe, std::string kind)
        : o_(o),
          exe_(std::move(exe)),
          kind_(std::move(kind)),
          file_(tempPath("candidate")),
          result_(tempPath("result")) {}
    ~ChildPredicate() {
        std::remove(file_.c_str());
        std::remove(result_.c_str());
    }
    bool operator()(const Sequence& ops) {
        ++tries;
        // A candidate that could not be written counts as not failing, so it is not taken as a
        // shorter reproduction.
        if (!writeOps(file_, ops, "")) return false;
        // Without this, a child that crashes before writing its result would be judged by what the
        // previous candidate left behind.
        std::remove(result_.c_str());
        std::vector<std::string> args = {"validate", o_.module, "--replay", file_,
                                         "--result", result_,   "--quiet"};
        // The heap check is part of what made a soak fail, so each candidate has to run with it as
        // well.
        if (o_.soakSeconds > 0) args.push_back("--heap");
        const ChildResult r = spawn(exe_, args, true);
        // The result file tells a failed check even when a sanitizer changed
        // the exit code afterwards (LeakSanitizer at exit).
        std::ifstream f(result_);
        std::string word, kind;
        std::size_t runIndex = 0, op = 0;
        if (f >> word) {
            // A candidate that fails in another way is turned down. Otherwise shrinking could
            // drift to a different failure from the one being reported.
            if (word == "fail" && f >> runIndex >> op >> kind) return kind == kind_;
            if (word == "pass" && r.exited && r.code == EXIT_PASS) return false;
        }
        // The child could not read the candidate or open the module, which says nothing about the
        // operations.
        if (r.exited && r.code == EXIT_USAGE) return false;
        // No verdict, or a clean verdict with a bad ending: a crash.
        return kind_ == "crash" && !(r.exited && r.code == EXIT_PASS);
    }
    int tries = 0;

private:
    const Options& o_;
    std::string exe_, kind_, file_, result_;
};

class InProcessPredicate {
public:
    // Asks the same question without a child, so it suits only failed checks: a crash would end
    // this program too. The module is the one already open and is shared by all candidates.
    InProcessPredicate(Module& m, std::string kind) : m_(m), kind_(std::move(kind)) {}
    bool operator()(const Sequence& ops) {
        ++tries;
        Figures fig;
        RunSettings settings;
        settings.reloadable = &m_;
        const Outcome out = run(m_, ops, fig, settings);
        return out.failed && out.kind == kind_;
    }
    int tries = 0;

private:
    Module& m_;
    std::string kind_;
};

std::string strfSoak(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "soak of %g s", seconds);
    return buf;
}

// Shrinks a failing run and prints the verdict. Returns the exit code.
int reportFailure(const Options& o, const Job& job, const Failed& failed, const Figures& fig,
                  const std::string& exe, Module* inProcessModule,
                  std::chrono::steady_clock::time_point start) {
    const RunPlan& r = job.runs[failed.run];
    std::printf("\nFAIL in run %zu (%s profile, run seed %" PRIu64 "): %s\n", failed.run,
                r.profile.name, r.seed, failed.kind.c_str());
    if (!failed.message.empty()) std::printf("  %s\n", failed.message.c_str());
    std::printf("ran before the failure: %s\n", describeFigures(fig).c_str());

    Sequence ops = opsOf(o, r);
    // Operations after the failing one did not run, so they are cut before the first replay: a
    // failure at op 41 leaves 42 operations. After a crash the position is unknown and the whole
    // list stays.
    if (failed.opKnown && failed.op + 1 < ops.size()) ops.resize(failed.op + 1);
    const std::size_t original = ops.size();
    std::printf("shrinking %zu operations by replaying sub-lists...\n", original);
    std::fflush(stdout);
    int tries = 0;
    Sequence shortest;
    bool reproduced = false;
    // Crashes need a child to survive them. Soaks go to a child as well, because only
    // ChildPredicate asks for the heap check, through --heap.
    if (inProcessModule != nullptr && failed.kind != "crash" && o.soakSeconds <= 0) {
        InProcessPredicate p(*inProcessModule, failed.kind);
        reproduced = p(ops);
        shortest = reproduced ? shrink(ops, p) : ops;
        tries = p.tries;
    } else {
        ChildPredicate p(o, exe, failed.kind);
        // The whole list is tried first. Shrinking relies on a list that fails when replayed
        // alone; if this one does not, it is kept and reported unshortened.
        reproduced = p(ops);
        shortest = reproduced ? shrink(ops, p) : ops;
        tries = p.tries;
    }
    if (!reproduced)
        std::printf(
            "the failure did not come back when the run was replayed on its own; "
            "all of its operations are listed\n");

    // The default name carries the seed and run, as in zkhost-validate-seed1-run3.txt, so failures
    // of different runs do not overwrite each other. It lies in the current directory.
    const std::string out = !o.out.empty() ? o.out
                                           : "zkhost-validate-seed" + std::to_string(o.seed) +
                                                 "-run" + std::to_string(failed.run) + ".txt";
    std::ostringstream header;
    header << "# zkhost validate: " << failed.kind << " (seed " << o.seed << ", level " << o.level
           << ", run " << failed.run << ")\n";
    // Written as # lines, so the readable form stands in the same file and --replay skips it.
    for (const Op& op : shortest) header << "#   " << describe(op) << "\n";
    const bool written = writeOps(out, shortest, header.str());

    std::printf("shortest sequence that reproduces it: %zu operations (from %zu, %d replays):\n",
                shortest.size(), original, tries);
    for (std::size_t k = 0; k < shortest.size(); ++k)
        std::printf("  %3zu. %s\n", k + 1, describe(shortest[k]).c_str());
    if (written) std::printf("written to %s\n", out.c_str());
    std::printf("reproduce: zkhost validate %s --replay %s\n", o.module.c_str(), out.c_str());
    // The second command repeats the full run instead of the shortened list. The level has to be
    // named, because it sets the number of operations and which profile a run number stands for.
    // --reach and --profile are not needed, since --run overrides both.
    if (o.soakSeconds > 0)
        std::printf("       or: zkhost validate %s --seed %" PRIu64 " --soak %g\n",
                    o.module.c_str(), o.seed, o.soakSeconds);
    else
        std::printf("       or: zkhost validate %s --seed %" PRIu64 " --level %d --run %zu%s\n",
                    o.module.c_str(), o.seed, o.level, failed.run,
                    o.opsOverride > 0 ? (" --ops " + std::to_string(o.opsOverride)).c_str() : "");
    const std::string where = o.soakSeconds > 0 ? strfSoak(o.soakSeconds)
                                                : "level " + std::to_string(o.level) + ", run " +
                                                      std::to_string(failed.run);
    std::printf("FAIL %s: %s (seed %" PRIu64 ", %s; %zu operations reproduce it) in %.1f s\n",
                o.module.c_str(), failed.kind.c_str(), o.seed, where.c_str(), shortest.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return EXIT_CHECK_FAILED;
}

void printHeader(const Options& o, const Job& job) {
    std::printf("zkhost validate: %s\n", o.module.c_str());
    if (job.soak) {
        std::printf(
            "  soak: %.0f s of audio at %d Hz through one instance, a random "
            "reconfiguration every few blocks (seed %" PRIu64 ")\n",
            o.soakSeconds, job.runs[0].profile.soakRate, o.seed);
    } else {
        std::size_t ops = 0;
        std::string kinds;
        for (std::size_t r : job.indices) {
            ops += job.runs[r].ops;
            // This is a substring search, so a name contained in a longer one has to be met first.
            // "reentry" stands before "reentry-load" in REACH; the other way round it would be
            // missing from the list.
            if (kinds.find(job.runs[r].profile.name) == std::string::npos)
                kinds += std::string(kinds.empty() ? "" : ", ") + job.runs[r].profile.name;
        }
        std::printf("  seed %" PRIu64 ", level %d: %zu runs (%s), %zu operations generated\n",
                    o.seed, o.level, job.indices.size(), kinds.c_str(), ops);
    }
    if (probe::available())
        std::printf(
            "  allocation checks: on (the allocator is interposed in zkhost): none in "
            "Process or the other non-reconfiguring operations, memory flat per "
            "configuration, all of it back at destruction, refused allocations\n");
    else if (job.settings.processHeap && processHeapBytes() >= 0)
        std::printf(
            "  allocation checks: %s; the process heap is held flat per configuration "
            "instead\n",
            probe::reason());
    else
        std::printf("  allocation checks: off: %s\n", probe::reason());
    // spawn does not flush on Windows, so this is what keeps the header ahead of the worker's
    // output there.
    std::fflush(stdout);
}

int validateMain(const Options& o) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const Job job = makeJob(o);
    printHeader(o, job);
    const std::string exe = selfPath("zkhost");

    Figures fig;
    Failed failed;
    bool hasFailure = false;
    // Stays null unless --in-process is given: the parent then does not load the module itself,
    // and a crash cannot reach it. reportFailure uses the same pointer to decide how candidates
    // are replayed.
    std::unique_ptr<Module> module;

    if (o.inProcess) {
        module = std::make_unique<Module>(o.module);
        if (!module->isOpen()) {
            std::fprintf(stderr, "zkhost validate: %s\n", module->error().c_str());
            return EXIT_USAGE;
        }
        for (std::size_t r : job.indices) {
            const Sequence ops = opsOf(o, job.runs[r]);
            Figures runFig;
            const Outcome out = run(*module, ops, runFig, settingsFor(job, job.runs[r], *module));
            fig.add(runFig);
            if (out.failed) {
                failed = {r, true, out.op, out.kind, out.message};
                hasFailure = true;
                break;
            }
            if (o.verbose)
                std::printf("  run %zu (%s): %zu operations passed\n", r, job.runs[r].profile.name,
                            ops.size());
        }
    } else {
        const std::string resultFile = tempPath("worker");
        // Whatever makeJob and opsOf depend on has to be handed over here, or the parent would
        // regenerate a different list for the run that failed.
        std::vector<std::string> args = {"validate", o.module,
                                         "--seed",   std::to_string(o.seed),
                                         "--level",  std::to_string(o.level),
                                         "--worker", resultFile};
        if (o.opsOverride > 0) args.insert(args.end(), {"--ops", std::to_string(o.opsOverride)});
        if (o.onlyRun >= 0) args.insert(args.end(), {"--run", std::to_string(o.onlyRun)});
        if (o.reach) args.push_back("--reach");
        if (!o.profiles.empty()) args.insert(args.end(), {"--profile", o.profiles});
        if (o.soakSeconds > 0) args.insert(args.end(), {"--soak", std::to_string(o.soakSeconds)});
        if (o.verbose) args.push_back("--verbose");
        // Not silent, so that the --verbose lines and a sanitizer's report reach the terminal.
        const ChildResult child = spawn(exe, args, false);
        std::ifstream f(resultFile);
        std::string line;
        bool done = false, begun = false;
        std::size_t current = 0;
        // The child has ended by now, so the file will not grow any more. Each "figures" line
        // holds a running total, so the last one read simply replaces those before it.
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "begin") {
                in >> current;
                begun = true;
            } else if (word == "fail") {
                std::size_t r = 0, op = 0;
                std::string kind;
                in >> r >> op >> kind;
                // Assigns the whole record with an empty message, which the "message" line after
                // it fills in. The other way round the text would be lost.
                failed = {r, true, op, kind, ""};
                hasFailure = true;
            } else if (word == "message") {
                // 8 is the length of "message " with its space; a line no longer than that has no
                // text.
                failed.message = restoreLines(line.size() > 8 ? line.substr(8) : "");
            } else if (word == "figures") {
                readFigures(line, fig);
            } else if (word == "done") {
                done = true;
            } else if (word == "error") {
                std::fprintf(stderr, "zkhost validate: %s\n", line.c_str() + 6);
                std::remove(resultFile.c_str());
                return EXIT_USAGE;
            }
        }
        f.close();
        std::remove(resultFile.c_str());
        // "done" alone is not enough, because a process can still end badly after its last line,
        // for example when a leak check at exit changes the code.
        if (!hasFailure && !(done && child.exited && child.code == EXIT_PASS)) {
            // No run was begun, so there is nothing to regenerate or shrink. This is reported as a
            // start problem, with the usage code.
            if (!begun) {
                std::fprintf(stderr, "zkhost validate: the worker did not start (%s)\n",
                             child.how.c_str());
                return EXIT_USAGE;
            }
            // current is the last run begun. If the worker finished its runs and only then ended
            // badly, it is the last run that gets replayed.
            failed = {current, false, 0, "crash",
                      "the worker process ended with " + child.how + " during run " +
                          std::to_string(current) +
                          " (a sanitizer's report, if there is one, is above)"};
            hasFailure = true;
        }
    }

    if (hasFailure) return reportFailure(o, job, failed, fig, exe, module.get(), start);

    std::printf("ran: %s\n", describeFigures(fig).c_str());
    if (job.soak)
        std::printf("PASS %s: soak of %.0f s of audio (seed %" PRIu64 ") in %.1f s\n",
                    o.module.c_str(), o.soakSeconds, o.seed, elapsed());
    else
        std::printf("PASS %s: level %d, seed %" PRIu64 ", %zu runs, %" PRIu64
                    " operations, %" PRIu64 " instances, %" PRIu64 " blocks in %.1f s\n",
                    o.module.c_str(), o.level, o.seed, job.indices.size(), fig.operations,
                    fig.instances, fig.blocks, elapsed());
    return EXIT_PASS;
}

}  // namespace

int main(const std::vector<std::string>& args, const std::string&) {
    Options o;
    if (!parseArgs(args, o)) return usage();
    // Generates the operations without opening the module. The descriptions are # lines, so the
    // printed list of a run can be saved and given to --replay. Several runs in one file would be
    // replayed as a single sequence.
    if (o.list) {
        const Job job = makeJob(o);
        for (std::size_t r : job.indices) {
            std::printf("# run %zu (%s profile, run seed %" PRIu64 ")\n", r,
                        job.runs[r].profile.name, job.runs[r].seed);
            for (const Op& op : opsOf(o, job.runs[r]))
                std::printf("%s\n#   %s\n", format(op).c_str(), describe(op).c_str());
        }
        return EXIT_PASS;
    }
    // Tested before --replay and before the normal path, so that a worker does its runs itself and
    // does not start another worker.
    if (!o.worker.empty()) return worker(o);
    if (!o.replay.empty()) return replay(o);
    return validateMain(o);
}

}  // namespace zkhost::validate
