// Full case folding through ICU.
#include "base/text/CaseFold.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <limits>

namespace olvane {

QString caseFolded(const QString& text)
{
    // A folded character is at most three UTF-16 units long.
    if (text.size() > std::numeric_limits<int32_t>::max() / 3) {
        return text;
    }
    QString folded(text.size() * 3, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strFoldCase(reinterpret_cast<UChar*>(folded.data()), int32_t(folded.size()),
                      reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                      U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
        return text;
    }
    folded.truncate(length);
    return folded;
}

} // namespace olvane
