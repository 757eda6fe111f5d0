#pragma once

#include <QProcess>
#include <QStringList>

namespace apptest {

// A helper program started for one test and ended, with everything it wrote to stderr
// kept for the failure message, when the object goes away.
class ServiceProcess {
public:
    ServiceProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    QProcess& process() { return process_; }
    // Ends the process now: SIGTERM, then SIGKILL after a second.
    void stop();

private:
    QProcess process_;
};

} // namespace apptest
