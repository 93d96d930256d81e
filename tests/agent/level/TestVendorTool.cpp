// A stand-in for the vendor's Level executable, packed by the tests into their vendor package.
// It records how it was called, answers its install and uninstall steps as the test asks
// (LEVEL_TEST_BEHAVIOUR), and can run as the daemon the vendor's service would start.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const std::string& line)
{
    const char* file = std::getenv("LEVEL_TEST_RECORD");
    if (!file) {
        return;
    }
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

std::string behaviour()
{
    const char* value = std::getenv("LEVEL_TEST_BEHAVIOUR");
    return value ? value : "";
}

/// Starts the daemon in a session of its own, as the vendor's service would run apart from the
/// install step.
void startDaemon(const char* self)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        ::execl(self, self, "daemon", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) {
        record("daemon " + std::to_string(child));
    }
}

/// Ends the daemons this tool started and tells the stand-in service manager they stopped.
void stopDaemons()
{
    const char* file = std::getenv("LEVEL_TEST_RECORD");
    if (FILE* in = file ? std::fopen(file, "r") : nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, in)) {
            int pid = 0;
            if (std::sscanf(line, "daemon %d", &pid) == 1 && pid > 1) {
                ::kill(pid, SIGKILL);
            }
        }
        std::fclose(in);
    }
    if (const char* unit = std::getenv("LEVEL_TEST_UNIT_STATE")) {
        if (FILE* out = std::fopen(unit, "w")) {
            std::fprintf(out, "inactive\n");
            std::fclose(out);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string call;
    for (int i = 1; i < argc; ++i) {
        call += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "daemon") == 0) {
        for (;;) {
            ::pause();
        }
    }
    record("call " + call);
    const bool installing = argc >= 3 && std::strcmp(argv[2], "install") == 0;
    if (installing) {
        std::string key;
        if (const char* fromEnvironment = std::getenv("LEVEL_INSTALL_KEY")) {
            key = fromEnvironment;
            record("key from environment " + key);
        } else {
            char line[512] = {};
            if (std::fgets(line, sizeof line, stdin)) {
                key = line;
                key.erase(key.find_last_not_of('\n') + 1);
                record("key from input " + key);
            }
        }
        std::printf("Registering this computer with key %s\n", key.c_str());
        std::fflush(stdout);
    }
    const bool uninstalling = argc >= 3 && std::strcmp(argv[2], "uninstall") == 0;
    if (uninstalling && behaviour() != "account") {
        stopDaemons();
    }
    const std::string what = behaviour();
    if (what == "hang") {
        // A helper that keeps the output pipe open, in the tool's process group.
        if (::fork() == 0) {
            for (;;) {
                ::pause();
            }
        }
        for (;;) {
            ::pause();
        }
    }
    if (what == "fail") {
        std::fprintf(stderr, "Error: the service refused the key\n");
        return 3;
    }
    if (what == "account" && !installing) {
        std::printf("couldn't delete _levelServiceAccount Error:-14120\n");
        return 1;
    }
    if (installing && what != "no-daemon") {
        startDaemon(argv[0]);
    }
    return 0;
}
