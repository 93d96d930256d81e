// The chat's words for the diagnostic modules.
#include "app/assistant/ChatWord.h"

#include "os/SystemWords.h"

namespace olvane {

using namespace Qt::StringLiterals;

// Gives each module the word people read in the chat, which may differ from its identifier: audio
// becomes "sound" and notification "sleep and wake". The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a new module.
QString chatWord(ModuleID module)
{
    switch (module) {
    case ModuleID::network:
        return u"network"_s;
    case ModuleID::print:
        return u"printing"_s;
    case ModuleID::audio:
        return u"sound"_s;
    case ModuleID::bluetooth:
        return u"Bluetooth"_s;
    case ModuleID::process:
        return u"apps"_s;
    case ModuleID::log:
        return u"system log"_s;
    case ModuleID::storage:
        return u"storage"_s;
    case ModuleID::system:
        return SystemWords::systemName();
    case ModuleID::notification:
        return u"sleep and wake"_s;
    case ModuleID::display:
        return u"displays"_s;
    case ModuleID::hardware:
        return u"hardware"_s;
    }
    // Reached only by a value that matches no case above.
    return toString(module);
}

} // namespace olvane
