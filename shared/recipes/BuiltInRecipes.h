// The built-in recipe catalogue's document, compiled into both programs.
#pragma once

namespace olvane {

extern const char* const kBuiltInRecipesDocument;

} // namespace olvane
