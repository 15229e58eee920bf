/*
 * Starts a device_file_object with zero sizes, zero flags and a zero last_modified time.
 */
#include "device/DeviceFileAccess.h"

device_file_object::device_file_object()
    : size(0), flags(0), total_size(0), free_size(0), max_file_size(0)
{
    last_modified.dwLowDateTime = 0;
    last_modified.dwHighDateTime = 0;
}

device_file_object::~device_file_object()
{
}
