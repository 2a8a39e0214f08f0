// SPDX-License-Identifier: GPL-3.0-or-later
#include "InstalledTree.h"

#include <QProcess>

#include <cstdlib>

namespace fs = std::filesystem;

InstalledTree::InstalledTree()
{
    if (const char* given = std::getenv("SKERVALIN_INSTALLED_PREFIX"); given && *given) {
        prefix_ = installedPrefix_ = given;
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "skervalin-install-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        error_ = "no temporary folder";
        return;
    }
    stage_ = pattern;
    installedPrefix_ = "/usr";
    const ProgramRun install = RunProgram(SKERVALIN_CMAKE_COMMAND, {"--install", SKERVALIN_BINARY_DIR, "--prefix", "/usr"},
                                   {{"DESTDIR", stage_.string()}});
    if (install.status != 0) {
        error_ = "cmake --install failed:\n" + install.output;
        return;
    }
    prefix_ = stage_ / "usr";
}

InstalledTree::~InstalledTree()
{
    std::error_code ignored;
    if (!stage_.empty())
        fs::remove_all(stage_, ignored);
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment)
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment)
        variables.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(variables);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    process.start(QString::fromStdString(program), list);
    ProgramRun run;
    if (!process.waitForStarted(10000)) {
        run.output = process.errorString().toStdString();
        return run;
    }
    // Ended by its pid, also when it hangs.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        run.output = "timed out\n";
    }
    run.output += process.readAll().toStdString();
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}
