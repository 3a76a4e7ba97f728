/*
 * A host written in C: loads the shared library at run time, resolves the
 * exports by their plain names and round-trips one request.
 *
 * Usage: c_host <path to the qal_im_json shared library>
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "qal_im_json.h"

/* dlsym returns bare addresses, so these types must match the library's declarations by hand; the
   compiler cannot check them. */
typedef int (*InitFn)(void);
typedef int (*ImportFn)(char*, int);
typedef bool (*ExportFn)(char**);
typedef void (*FreeFn)(char*);
typedef void (*RegisterKickOutFn)(ImKickOutCallback);

/* The array is 19 bytes with its final zero, while the length handed to the library comes from
   strlen and is 18. */
static const char kRequest[] = "{\"cmd\":62,\"sno\":1}";
/* Compared byte for byte with strcmp, so member order and spacing count as well as the values. */
static const char kExpected[] =
    "{\"description\":\"qal_im_p2p\",\"rsp\":62,\"sno\":1,\"result\":1,"
    "\"reason\":\"no longer support p2p\"}";

/* Reports a missing name and returns NULL instead of ending the program, so main can list all the
   missing exports in one run. */
static void* resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) fprintf(stderr, "missing export %s\n", name);
    return symbol;
}

static void sleepOneMillisecond(void) {
    struct timespec pause = {0, 1000000L};
    nanosleep(&pause, NULL);
}

/* Returns 2 for a missing argument, 1 for any failure and 0 otherwise. Once ImInit has succeeded,
   failures are counted instead of returned at once, so ImUnInit and dlclose still run. */
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW binds undefined functions here, so an unmet dependency fails the load and not a
       later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded afterwards. */
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }

    /* Every export is reachable by its plain name. */
    static const char* const kExports[] = {"IMServiceStartup",
                                           "ServiceStartup",
                                           "IMServiceShutDown",
                                           "ServiceShutDown",
                                           "IMRecvMsgImport",
                                           "RecvMsgImport",
                                           "IMSendCmd",
                                           "ProcessRecvMsg",
                                           "IMSendMsgExport",
                                           "SendMsgExport",
                                           "IMFreeExportMsg",
                                           "FreeExportMsg",
                                           "ImInit",
                                           "ImUnInit",
                                           "ImSetLogParams",
                                           "RegisterKickOutCallback",
                                           "RegisterHeartBeatCallback",
                                           "RegisterLogoutCallback",
                                           "RegisterTlsConnectCallback",
                                           "RegisterMulitDeviceOptCallback",
                                           "RegisterGeneralNotifyCallback",
                                           "ImConnectToServer",
                                           "ImLogin",
                                           "ImFreeAck",
                                           "ImLogout",
                                           "ImKickOut",
                                           "qal_im_base64_encode",
                                           "qal_im_base64_decode",
                                           "qal_im_gzlib_comp",
                                           "qal_im_gzlib_uncomp"};
    int missing = 0;
    for (size_t i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        if (resolve(library, kExports[i]) == NULL) ++missing;
    }
    /* Past this point the five lookups below cannot give NULL, because their names are all in the
       list just checked. */
    if (missing != 0) return 1;

    /* Object pointers to function pointers: the POSIX way with dlsym. */
    InitFn imInit;
    InitFn imUnInit;
    ImportFn import;
    ExportFn exportMessage;
    FreeFn freeMessage;
    *(void**)(&imInit) = resolve(library, "ImInit");
    *(void**)(&imUnInit) = resolve(library, "ImUnInit");
    *(void**)(&import) = resolve(library, "IMRecvMsgImport");
    *(void**)(&exportMessage) = resolve(library, "IMSendMsgExport");
    *(void**)(&freeMessage) = resolve(library, "IMFreeExportMsg");

    int failures = 0;
    if (imInit() != 0) {
        fprintf(stderr, "ImInit failed\n");
        return 1;
    }

    /* The import call overwrites the request, so it gets a writable copy and never the constant. */
    char buffer[sizeof kRequest];
    memcpy(buffer, kRequest, sizeof kRequest);
    if (import(buffer, (int)strlen(buffer)) != 0) {
        fprintf(stderr, "IMRecvMsgImport refused the request\n");
        ++failures;
    }
    /* The length comes from kRequest: once the buffer is wiped, strlen(buffer) would be 0 and the
       loop would check nothing. */
    for (size_t i = 0; i < strlen(kRequest); ++i) {
        if (buffer[i] != 0) {
            fprintf(stderr, "the request buffer was not wiped\n");
            ++failures;
            break;
        }
    }

    char* text = NULL;
    int waited = 0;
    /* The answer need not be ready when the import returns, so this polls up to 10000 times with a
       millisecond's pause, about ten seconds or a little more. A text that is still NULL
       afterwards means that no answer came. */
    while (!exportMessage(&text) && waited < 10000) {
        sleepOneMillisecond();
        ++waited;
    }
    if (text == NULL) {
        fprintf(stderr, "no response\n");
        ++failures;
    } else {
        if (strcmp(text, kExpected) != 0) {
            fprintf(stderr, "unexpected response: %s\n", text);
            ++failures;
        }
        /* The text goes back through the library's own release function, and that has to happen
           before dlclose unmaps it. */
        freeMessage(text);
    }

    if (imUnInit() != 0) {
        fprintf(stderr, "ImUnInit failed\n");
        ++failures;
    }
    /* Clears the pointer to the text already released, so the next call starts from NULL as the
       first did. */
    text = NULL;
    if (exportMessage(&text)) {
        fprintf(stderr, "a text after ImUnInit\n");
        ++failures;
    }
    dlclose(library);
    if (failures == 0) printf("c_host: ok\n");
    return failures == 0 ? 0 : 1;
}
