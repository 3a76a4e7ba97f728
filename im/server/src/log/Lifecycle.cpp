/*
 * Turns the server's configuration and ports into one "start" event and its end into one "stop"
 * event, both at Info level.
 */
#include "log/Lifecycle.h"

#include <vector>

#include "imserver/Version.h"

namespace imserver {

void logStarted(const ServerConfig& config, const Listening& listening) {
    // Kept in a local until the event is logged, because the fields are built from pointers into
    // its names.
    std::vector<SettingInForce> settings = settingsInForce(config);
    std::vector<LogField> fields{
        {"version", serverVersion()}, {"bound-port", listening.port}, {"tls", config.tlsEnabled()}};
    // A listener that is off gets no field.
    if (listening.metricsPort != 0) fields.emplace_back("metrics-port", listening.metricsPort);
    if (listening.adminPort != 0) fields.emplace_back("admin-port", listening.adminPort);
    for (const SettingInForce& setting : settings) {
        if (setting.isNumber) {
            fields.emplace_back(setting.name.c_str(), setting.number);
        } else {
            fields.emplace_back(setting.name.c_str(), setting.text);
        }
    }
    logEvent(LogLevel::Info, "start", fields);
}

void logStopped(std::uint16_t port) {
    logEvent(LogLevel::Info, "stop", {{"bound-port", port}});
}

}  // namespace imserver
