#include "imService/hostOptions.h"

HostOptions& hostOptions() {
    static HostOptions options;
    return options;
}
