// Status details ("Error-details") the simulated device gives with its refusals.
#pragma once

namespace sim {

enum DftpDetail
{
    DFTP_DETAIL_BAD_REQUEST_LINE = 1,  // 400: request line or head not well formed
    DFTP_DETAIL_BAD_HEADER = 2,        // 400/411: header line broken, or a needed header missing
    DFTP_DETAIL_BAD_PATH = 3,          // 400: path not acceptable (escape, segment, name)
    DFTP_DETAIL_NOT_FOUND = 4,         // 404: item or its folder does not exist
    DFTP_DETAIL_EXISTS = 5,            // 409: the target exists already
    DFTP_DETAIL_NOT_FOLDER = 6,        // 409: a folder was needed
    DFTP_DETAIL_NOT_FILE = 7,          // 409: a file was needed
    DFTP_DETAIL_NOT_EMPTY = 8,         // 409: folder not empty
    DFTP_DETAIL_NO_SPACE = 9,          // 507: not enough free space on the card
    DFTP_DETAIL_TOO_LARGE = 10,        // 413: above the card's largest file size
    DFTP_DETAIL_READ_ONLY = 11,        // 403: item or card is read-only
    DFTP_DETAIL_IO = 12,               // 500: the card could not be read or written
    DFTP_DETAIL_PROTECTED = 13,        // 403: the device root and the card itself cannot be changed
    DFTP_DETAIL_NO_CARD = 14,          // 404: no card is inserted
    DFTP_DETAIL_INTO_ITSELF = 15,      // 409: a folder cannot move below itself
};

} // namespace sim
