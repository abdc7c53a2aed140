#pragma once

// krakel-host run as a user runs it, from a shell, with both output streams captured.
// The test programs that use it define KRAKEL_HOST_PROGRAM, the built program's path.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef KRAKEL_HOST_PROGRAM
#error "RunHost.h needs KRAKEL_HOST_PROGRAM, the path of the built krakel-host"
#endif

namespace krakeltest
{
struct HostRun
{
    int exitCode = -1; // -1: killed by a signal, or not started
    std::string out, err;
};

// Runs krakel-host with the given arguments (each passed as it is), capturing its
// standard output, and its error stream through a file in dir.
inline HostRun runHost (const std::vector<std::string>& args, const std::filesystem::path& dir)
{
    const auto quoted = [] (const std::string& text)
    {
        std::string result = "'";
        for (const char c : text)
            result += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        return result + "'";
    };

    std::string command = quoted (KRAKEL_HOST_PROGRAM);
    for (const auto& a : args)
        command += " " + quoted (a);
    const auto errPath = dir / "stderr.txt";
    command += " 2>" + quoted (errPath.string());

    HostRun run;
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (command.c_str(), "r"), pclose);
    if (pipe == nullptr)
        return run;
    char chunk[4096];
    while (const auto n = fread (chunk, 1, sizeof (chunk), pipe.get()))
        run.out.append (chunk, n);
    const int status = pclose (pipe.release());
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    std::ifstream err (errPath);
    run.err.assign (std::istreambuf_iterator<char> (err), std::istreambuf_iterator<char>());
    return run;
}
} // namespace krakeltest
