// olvane-demo-level: a demo of the vendor's Level executable for the development platform's demo
// package, and, called as systemctl, the service manager of a private root that answers for
// Level's unit alone. It monitors nothing: "-a install" reads the install key, starts a daemon
// that only waits and notes its pid; "--action uninstall" stops it.
//
// Its root is the folder its program is installed below (/opt/level/bin/level or
// /usr/bin/systemctl of that root); the daemon's pid is kept in <root>/run/level/level.pid.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string kLevelProgram = "/opt/level/bin/level";
const std::string kSystemctl = "/usr/bin/systemctl";
const std::string kUnit = "level.service";

std::string selfPath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

/// The root this program is installed below; empty when it is not installed where it should be.
std::string rootOf(const std::string& self)
{
    for (const std::string& place : {kLevelProgram, kSystemctl}) {
        if (endsWith(self, place)) {
            return self.substr(0, self.size() - place.size());
        }
    }
    return {};
}

std::string pidFile(const std::string& root)
{
    return root + "/run/level/level.pid";
}

/// The daemon's pid when it still runs the installed program; 0 otherwise.
pid_t runningDaemon(const std::string& root)
{
    FILE* in = std::fopen(pidFile(root).c_str(), "r");
    if (!in) {
        return 0;
    }
    int pid = 0;
    const bool read = std::fscanf(in, "%d", &pid) == 1;
    std::fclose(in);
    if (!read || pid <= 1) {
        return 0;
    }
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0 || std::string(buffer, size_t(length)) != root + kLevelProgram) {
        return 0;
    }
    return pid;
}

int install(const std::string& self, const std::string& root)
{
    char line[512] = {};
    const char* key = std::getenv("LEVEL_INSTALL_KEY");
    if (!key && std::fgets(line, sizeof line, stdin)) {
        key = line;
    }
    if (!key || !*key) {
        std::fprintf(stderr, "Demo Level: no install key\n");
        return 2;
    }
    if (runningDaemon(root) != 0) {
        std::printf("Demo Level: already running\n");
        return 0;
    }
    ::mkdir((root + "/run/level").c_str(), 0755);
    const pid_t child = ::fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        // Apart from the install step and its output pipe, as a service would run.
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) {
            ::dup2(null, fd);
        }
        ::execl(self.c_str(), self.c_str(), "daemon", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::string file = pidFile(root);
    const std::string partial = file + ".new";
    FILE* out = std::fopen(partial.c_str(), "w");
    if (!out) {
        ::kill(child, SIGTERM);
        return 1;
    }
    std::fprintf(out, "%d\n", int(child));
    std::fclose(out);
    std::rename(partial.c_str(), file.c_str());
    std::printf("Demo Level: registered this computer; its daemon is %d\n", int(child));
    return 0;
}

int uninstall(const std::string& root)
{
    if (const pid_t pid = runningDaemon(root)) {
        ::kill(pid, SIGTERM);
        for (int wait = 0; wait < 50 && runningDaemon(root) != 0; ++wait) {
            ::usleep(20000);
        }
    }
    std::remove(pidFile(root).c_str());
    ::rmdir((root + "/run/level").c_str());
    std::printf("Demo Level: stopped and unregistered\n");
    return 0;
}

/// "is-active [--] level.service" and "show --property=MainPID --value [--] level.service".
int serviceManager(const std::string& root, int argc, char** argv)
{
    std::string verb;
    bool mainPid = false;
    bool ours = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (verb.empty() && word[0] != '-') {
            verb = word;
        } else if (word == "--property=MainPID") {
            mainPid = true;
        } else if (word == kUnit) {
            ours = true;
        }
    }
    const pid_t pid = ours ? runningDaemon(root) : 0;
    if (verb == "is-active") {
        std::printf(pid != 0 ? "active\n" : "inactive\n");
        return pid != 0 ? 0 : 3;
    }
    if (verb == "show" && mainPid) {
        std::printf("%d\n", int(pid));
        return 0;
    }
    std::fprintf(stderr, "Demo service manager: only %s's state is known here\n", kUnit.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = selfPath();
    const std::string root = rootOf(self);
    if (endsWith(self, kSystemctl)) {
        return serviceManager(root, argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "daemon") == 0) {
        std::signal(SIGTERM, SIG_DFL);
        for (;;) {
            ::pause();
        }
    }
    if (!endsWith(self, kLevelProgram)) {
        std::fprintf(stderr, "Demo Level runs from %s below a root\n", kLevelProgram.c_str());
        return 2;
    }
    if (argc >= 3 && std::strcmp(argv[2], "install") == 0) {
        return install(self, root);
    }
    if (argc >= 3 && std::strcmp(argv[2], "uninstall") == 0) {
        return uninstall(root);
    }
    std::fprintf(stderr, "usage: level -a install | level --action uninstall\n");
    return 2;
}
