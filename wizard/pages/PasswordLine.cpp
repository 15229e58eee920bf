/*
 * Turns the two try counts into a string id with inserts, and that into text.
 */
#include "wizard/pages/PasswordLine.h"

#include "wizard/pages/PageCommon.h"
#include "wizard/resources/resource.h"

PasswordLine ChoosePasswordLine(int triesAllowed, int triesLeft)
{
    PasswordLine line = {0, 0, 0};
    if (triesAllowed != 0 && triesLeft > 1) {
        line.stringId = IDS_PASSWORD_ATTEMPT;
        // With 10 allowed and 8 left, this is try 3 of 10.
        line.first = triesAllowed - triesLeft + 1;
        line.second = triesAllowed;
    } else if (triesLeft < 2) {
        line.stringId = IDS_PASSWORD_LAST_TRY;
    } else {
        // Reached with at least two tries left but no known maximum.
        line.stringId = IDS_PASSWORD_TRIES_LEFT;
        line.first = triesLeft;
    }
    return line;
}

std::wstring PasswordLineText(const PasswordLine& line)
{
    std::wstring text = wizardpages::LoadText(line.stringId);
    if (line.stringId == IDS_PASSWORD_LAST_TRY)
        return text;
    return wizardpages::FormatInserts(text, line.first, line.second);
}
