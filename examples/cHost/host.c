/*
 * A host of qal_im_json in C: start the library, connect, log in, send one
 * chat message to a peer, print what the library hands out until the server
 * has acknowledged the message and the peer has answered (at most 30
 * seconds), log out, collect until the logout has been confirmed, and shut
 * down. The peer may log in before or after the message is sent: the server
 * keeps it for the peer's login.
 *
 *   echo 'alice-pass-2026' | c_host_example 127.0.0.1 7300 alice bob
 *
 * The password is the first line of standard input (never a command-line
 * argument, which every user of the machine can read). Exit status 0 when
 * the exchange happened (the server accepted the message and the peer
 * answered), 1 otherwise, 2 for bad arguments.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qal_im_json.h"

enum { kSendImCommand = 23, kChatSno = 1, kWaitSeconds = 30, kLogoutWaitMs = 3000 };

/* Copies text into a fixed field of a direct-interface structure; false when
 * it does not fit with its zero byte. */
static bool copyField(char* field, size_t size, const char* text) {
    size_t length = strlen(text);
    if (length >= size) return false;
    memcpy(field, text, length + 1);
    return true;
}

static bool readPassword(char* password, size_t size) {
    if (fgets(password, (int)size, stdin) == NULL) return false;
    password[strcspn(password, "\r\n")] = '\0';
    return password[0] != '\0';
}

/* The texts are JSON; a host would use its JSON parser. This example only
 * looks for the members it needs, written as the library writes them. */
static bool isChatResponse(const char* text) {
    return strstr(text, "\"rsp\":23,\"sno\":1,") != NULL;
}
static bool isSendAck(const char* text) {
    return strstr(text, "\"description\":\"IM_E_EVENT_IM_MSG_SENDACK_NOTIFY\"") != NULL;
}
/* A chat comes alone (CODECHAT) or in a batch, as those kept for a login
 * (CHATLIST). */
static bool isChatFrom(const char* text, const char* peer) {
    char origin[160];
    snprintf(origin, sizeof origin, "\"origin\":\"%s\"", peer);
    return (strstr(text, "\"description\":\"IM_E_EVENT_IM_CODECHAT_NOTIFY\"") != NULL ||
            strstr(text, "\"description\":\"IM_E_EVENT_IM_CHATLIST_NOTIFY\"") != NULL) &&
           strstr(text, origin) != NULL;
}
static bool isLogoutNotify(const char* text) {
    return strstr(text, "\"description\":\"IM_E_EVENT_IM_LOGOUT_NOTIFY\"") != NULL;
}

/* ImLogout answers what is still queued and tells the server; the session
 * has ended once the server's logout notification arrives. */
static void logOut(void) {
    ImLogout();
    char* text = NULL;
    while (IMWaitMsgExport(&text, kLogoutWaitMs)) {
        printf("%s\n", text);
        const bool done = isLogoutNotify(text);
        IMFreeExportMsg(text);
        if (done) break;
    }
}

static int logIn(const char* server, int port, const char* account) {
    /* The structures are large (about 6 KB and 4 KB): keep them off the stack. */
    ImLoginParam* param = calloc(1, sizeof *param);
    ImLoginAckInfo* ack = calloc(1, sizeof *ack);
    int result = 1;
    if (param == NULL || ack == NULL) goto done;
    if (ImConnectToServer(server, (uint16_t)port, 0, NULL, NULL, NULL, 0) != 0) {
        fprintf(stderr, "cannot connect to %s:%d\n", server, port);
        goto done;
    }
    param->authType = 1; /* account and password */
    param->waitSeconds = 10;
    if (!copyField(param->account, sizeof param->account, account) ||
        !copyField(param->version, sizeof param->version, "c_host " QAL_IM_JSON_VERSION) ||
        !readPassword(param->password, sizeof param->password)) {
        fprintf(stderr, "an account of up to 128 bytes and a password on standard input\n");
        goto done;
    }
    result = ImLogin(param, ack);
    if (result != 0) fprintf(stderr, "login refused (loginResult %d)\n", (int)ack->loginResult);
    ImFreeAck(ack);
done:
    if (param != NULL) memset(param->password, 0, sizeof param->password);
    free(param);
    free(ack);
    return result;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s SERVER PORT ACCOUNT PEER  (password on standard input)\n",
                argv[0]);
        return 2;
    }
    const char* account = argv[3];
    const char* peer = argv[4];
    printf("qal_im_json %s\n", ImGetVersion());

    ImInit();
    if (logIn(argv[1], atoi(argv[2]), account) != 0) {
        ImUnInit();
        return 1;
    }

    char request[1024];
    snprintf(request, sizeof request,
             "{\"cmd\":%d,\"sno\":%d,\"param\":{\"chat_type\":0,\"source_flag\":0,"
             "\"content_type\":0,\"media_type\":0,\"origin\":\"%s\",\"target\":\"%s\","
             "\"group_id\":\"\",\"display_name\":\"%s\",\"content\":\"hello from C\"}}",
             kSendImCommand, kChatSno, account, peer, account);
    IMRecvMsgImport(request, (int)strlen(request)); /* the buffer comes back wiped */
    printf("sent to %s\n", peer);

    /* Responses and notifications come out of one queue, in order. */
    bool answered = false, accepted = false, replied = false;
    const time_t deadline = time(NULL) + kWaitSeconds;
    while (!(accepted && replied) && time(NULL) < deadline) {
        char* text = NULL;
        if (!IMWaitMsgExport(&text, 500)) continue;
        printf("%s\n", text);
        fflush(stdout); /* whoever reads the output sees each text as it comes */
        if (isChatResponse(text)) answered = strstr(text, "\"result\":0") != NULL;
        if (isSendAck(text)) accepted = true;
        if (isChatFrom(text, peer)) replied = true;
        IMFreeExportMsg(text);
    }

    logOut();
    ImUnInit();
    if (!answered || !accepted) {
        fprintf(stderr, "the message was %s\n", answered ? "not acknowledged" : "refused");
        return 1;
    }
    if (!replied) {
        fprintf(stderr, "%s did not answer within %d s\n", peer, kWaitSeconds);
        return 1;
    }
    return 0;
}
