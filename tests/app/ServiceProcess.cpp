#include "ServiceProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

namespace apptest {

ServiceProcess::ServiceProcess(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment)
{
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Even a test run that crashes leaves nothing behind.
    process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_.start(program, arguments);
    if (!process_.waitForStarted(10000))
        ADD_FAILURE() << "could not start " << program.toStdString() << ": " << process_.errorString().toStdString();
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

void ServiceProcess::stop()
{
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(1000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace apptest
