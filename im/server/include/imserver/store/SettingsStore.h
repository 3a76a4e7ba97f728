// Per-user settings (mute flag, linkage status, message dispatch, group
// message prompt policies), push registrations, performance reports and the
// conference list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imserver {

struct ConferenceRow {
    std::string id;
    std::string record;  // JSON of the ConferenceInfo
    std::string startTime;
};

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    virtual void putSetting(const std::string& account, const std::string& name,
                            const std::string& value) = 0;
    virtual std::optional<std::string> setting(const std::string& account,
                                               const std::string& name) = 0;

    virtual void putPushRegistration(const std::string& account, const std::string& deviceToken,
                                     const std::string& record, std::int64_t updated) = 0;
    virtual int pushRegistrationCount(const std::string& account) = 0;

    virtual void addPerformanceReport(const std::string& sender, std::int32_t jsonType,
                                      const std::string& jsonBody, std::int64_t received) = 0;
    virtual int performanceReportCount(const std::string& sender) = 0;

    // Adds or replaces a conference and its attendee accounts.
    virtual void putConference(const ConferenceRow& conference,
                               const std::vector<std::string>& attendees) = 0;
    // Conferences account attends, by start time, one page.
    virtual std::vector<ConferenceRow> conferencesOf(const std::string& account, int offset,
                                                     int count) = 0;
    virtual int conferenceCount(const std::string& account) = 0;
    // Attendee accounts of one conference, in name order.
    virtual std::vector<std::string> conferenceAttendees(const std::string& id) = 0;
};

}  // namespace imserver
