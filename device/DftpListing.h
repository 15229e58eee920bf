// Reading a DFTP directory listing (or a STAT answer wrapped in "<list>") into
// device_file_object entries through the XML document layer.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <vector>

#include "common/VMOString.h"
#include "device/DeviceFileAccess.h"

// Entries whose full path has this many characters or more are not returned.
const int DFTP_MAX_FULL_PATH = 266;

// Gives the read-only and hidden bits of a card root that came without an attribute text.
class dftp_attribute_source
{
public:
    virtual ~dftp_attribute_source() {}
    // False when they cannot be had (the entry then gets no attribute bits).
    virtual bool root_attribute_bits(const vmo::VMOString& full_path, uint32_t* bits) = 0;
};

struct dftp_listing_request
{
    const char* text = nullptr;        // the body, zero-terminated 8-bit text
    vmo::VMOString folder;             // the folder asked for (STAT: the computed parent)
    bool stat_answer = false;
    dftp_attribute_source* attributes = nullptr;  // may be null
};

// DFA_OK with the entries appended to entries and the count of entries left out for their
// full path's length in dropped; DFA_BAD_RESPONSE for a listing that breaks the form (then
// nothing is appended). The calling thread must have COM initialised.
device_file_access_error read_dftp_listing(const dftp_listing_request& request,
                                           std::vector<device_file_object>* entries, uint32_t* dropped);

// Seconds since 1970 (UTC) as a FILETIME; false when out of its range.
bool unix_seconds_to_filetime(uint64_t seconds, FILETIME* time);
// The local short date, a blank and the local time without seconds, in the system's
// default locale.
vmo::VMOString format_device_date(const FILETIME& utc);
