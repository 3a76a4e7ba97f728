// imserver: the reference instant-messaging server.
#include <iostream>

#include "imserver/ServerConfig.h"

int main(int argc, char** argv) {
    imserver::ServerConfig config;
    imserver::CommandLineResult parsed = imserver::parseCommandLine(argc, argv, config);
    if (parsed.action == imserver::CommandLineAction::Error) {
        std::cerr << "imserver: " << parsed.error << "\n" << imserver::usageText();
        return 2;
    }
    std::cout << imserver::usageText();
    return 0;
}
