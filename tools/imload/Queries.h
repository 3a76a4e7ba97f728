// The cost of the read queries against the number of stored messages: a
// fill that writes messages straight into a store, and one logged-in client
// timing the history page, the recent-conversation list and the contact
// list against the clock request's round trip.
#pragma once

#include <string>

#include "Load.h"

namespace imload {

struct FillSettings {
    std::string database;  // a SQLite path or a postgresql:// URI
    std::string prefix = "load";
    long long messages = 10000;  // added to the conversation of <prefix>0 and <prefix>1
    int conversations = 30;      // <prefix>0's other conversations (on the first fill)
    int contacts = 200;          // <prefix>0's contacts (on the first fill)
};

// Adds settings.messages to the conversation, in one transaction written by
// set-based SQL (the schema's own tables, totals included); on a database
// without messages also the other conversations and the contacts, through
// the store. Returns the conversation's length afterwards.
long long fillStore(const FillSettings& settings);

struct QueryResult {
    Spread clock, newestPage, middlePage, recent, contacts;  // round trips, microseconds
    int total = 0;           // the conversation's length the server reported
    int conversations = 0;   // entries of the recent list
    int contactEntries = 0;  // contacts in the contact list
    bool ok = false;
};

// Logs in as <prefix>0 and sends each request `rounds` times, one at a time.
QueryResult runQueries(const LoadSettings& settings, int rounds);

}  // namespace imload
