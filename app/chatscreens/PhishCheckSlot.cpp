// The phishing-check card's place: empty until the card itself is part of this library.
#include "app/chatscreens/PhishCheckSlot.h"

namespace olvane {

QWidget* makePhishCheckCard(const PlatformPhishCheck&, QWidget*)
{
    return nullptr;
}

} // namespace olvane
