// imserver: the reference instant-messaging server.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "imserver/PasswordHasher.h"
#include "imserver/Server.h"
#include "imserver/ServerConfig.h"
#include "imserver/ServerLog.h"
#include "imserver/Version.h"

namespace {

// Reads one line from standard input and prints its stored hash. The
// password itself is never written anywhere.
int printPasswordHash(const imserver::ServerConfig& config) {
    std::string password;
    // End of input and an empty line are both refused, so no hash of an empty password is printed.
    if (!std::getline(std::cin, password) || password.empty()) {
        std::cerr << "imserver: no password on standard input\n";
        return 2;
    }
    std::cout << imserver::hashPassword(password, config.pbkdf2Iterations) << "\n";
    password.assign(password.size(), '\0');
    return 0;
}

// The server runs until SIGINT or SIGTERM; SIGHUP reopens the log file
// (after a rotation) and reloads the TLS certificate and key.
int serve(const imserver::ServerConfig& config) {
    using imserver::logEvent;
    using imserver::LogLevel;
    // Block the signals in every thread; this one waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    imserver::serverLog::setLevel(config.logLevel);
    if (!config.logFile.empty()) imserver::serverLog::toFile(config.logFile);
    imserver::Server server(config);
    server.start();
    std::string metrics;
    if (server.metricsPort() != 0) {
        metrics =
            ", metrics on " + config.metricsAddress + ":" + std::to_string(server.metricsPort());
    }
    if (server.adminPort() != 0) {
        metrics += ", admin on " + config.adminAddress + ":" + std::to_string(server.adminPort());
    }
    std::printf("imserver listening on %s:%u%s, database %s%s\n", config.listenAddress.c_str(),
                unsigned(server.port()), config.tlsEnabled() ? " (TLS)" : "",
                imserver::displayLocation(config.database).c_str(), metrics.c_str());
    std::fflush(stdout);
    for (;;) {
        int received = 0;
        sigwait(&signals, &received);
        if (received != SIGHUP) {
            logEvent(LogLevel::Info, "signal",
                     {{"signal", received == SIGINT ? "SIGINT" : "SIGTERM"}});
            break;
        }
        bool reopened = imserver::serverLog::reopen();
        logEvent(reopened ? LogLevel::Info : LogLevel::Error,
                 reopened ? "log-reopened" : "log-reopen-failed",
                 {{"log-file", imserver::serverLog::path()}});
        server.reloadTls();
    }
    server.stop();
    std::printf("imserver stopped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    imserver::ServerConfig config;
    imserver::CommandLineResult parsed = imserver::parseCommandLine(argc, argv, config);
    switch (parsed.action) {
        case imserver::CommandLineAction::Error:
            std::cerr << "imserver: " << parsed.error << "\n\n" << imserver::usageText();
            return 2;
        case imserver::CommandLineAction::Help:
            std::cout << imserver::usageText();
            return 0;
        case imserver::CommandLineAction::Version:
            std::cout << "imserver " << imserver::serverVersion() << "\n";
            return 0;
        case imserver::CommandLineAction::HashPassword:
            return printPasswordHash(config);
        case imserver::CommandLineAction::Run:
            break;
    }
    try {
        return serve(config);
    } catch (const std::exception& error) {
        // In the log, and where the operator starting it looks when the log
        // goes to a file.
        imserver::logEvent(imserver::LogLevel::Error, "start-failed", {{"error", error.what()}});
        if (!imserver::serverLog::path().empty()) std::cerr << "imserver: " << error.what() << "\n";
        return 1;
    }
}
