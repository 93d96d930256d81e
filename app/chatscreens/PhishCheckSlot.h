// The place of the phishing-check card under an incoming message.
#pragma once

#include "app/platform/LiveChatRecords.h"

class QWidget;

namespace olvane {

/// The card for a message's phishing check, or null while no card can be drawn.
QWidget* makePhishCheckCard(const PlatformPhishCheck& check, QWidget* parent);

} // namespace olvane
