// The built-in management-tool signature list's document, compiled into both programs.
#pragma once

namespace olvane {

extern const char* const kBuiltInSignaturesDocument;

} // namespace olvane
