// Device paths and protocol text: wide paths with '/' as separator, absolute from the
// device's root "/", and their 8-bit forms in the process's ANSI code page. Pure
// functions: none fails or throws for any input text, each returns a new text.
#pragma once

#include <stdint.h>
#include <string>

#include "common/VMOString.h"

// A blank is the space character only.
vmo::VMOString trim_blanks(const vmo::VMOString& text);
std::string trim_blanks(const std::string& text);

// Not empty after trimming and free of < > : " \ | * ?
bool is_valid_device_path(const vmo::VMOString& path);

// The request-line form: a leading '/', letters and digits of the C runtime's current
// locale and "-_.!~*'()\/" as they are, every other byte as %XX. exact (may be null)
// is set to false when the path has a character the ANSI code page cannot hold as
// itself, or blanks at its end (trimmed away); such a path must not be sent, as the
// bytes would name another item.
std::string escape_path(const vmo::VMOString& path, bool* exact = nullptr);
// The reverse for a path the device sent; a zero byte ends the text.
vmo::VMOString unescape_path(const std::string& escaped);

// Parent (without the '/' at the seam, blanks trimmed) and name of a path; false with
// both empty when the path has no '/' other than a final one.
bool split_device_path(const vmo::VMOString& path, vmo::VMOString* parent, vmo::VMOString* name);
// The last part of a path; empty when it has no '/' before its last character.
vmo::VMOString device_name_of(const vmo::VMOString& path);
vmo::VMOString strip_slashes(const vmo::VMOString& text);
// "/" and the first part: "/SDCard" for "/SDCard/DCIM/a.jpg".
vmo::VMOString top_level_of(const vmo::VMOString& path);
// The two parts with exactly one '/' at the seam; a null text reads as empty.
vmo::VMOString join_device_path(const vmo::VMOString& first, const vmo::VMOString& second);

// DFO_READONLY for "R", DFO_HIDDEN for "H" (upper case only), else DFO_NORMAL.
uint32_t attribute_flags(const vmo::VMOString& attributes);

// False for a name that would change meaning as a part of a local path: empty, "." or
// "..", or holding a control character, '/', '\', ':' or any of < > " | ? *. No card file
// system holds such a name, so an entry carrying one is a broken answer.
bool is_safe_entry_name(const vmo::VMOString& name);

// Wide text of a VMOString, empty for a null string.
std::wstring wide_of(const vmo::VMOString& text);
