// The desktop password source of the program: the desktop link's exchange, with the
// installation's pre-shared value and the exchange's traces (an empty connect string
// included) as debugger output.
#pragma once

#include "dual_pane/DeviceConnection.h"

namespace trovana {

class DesktopLinkPasswordSource : public DesktopPasswordSource
{
public:
    bool Fetch(const std::string& connectString, std::string& password) override;
};

}  // namespace trovana
