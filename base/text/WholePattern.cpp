// WholePattern: compiles on first use, then only matches.
#include "base/text/WholePattern.h"

namespace olvane {

bool WholePattern::matches(const QString& text) const
{
    std::call_once(m_compiled, [this] { m_regex.emplace(QString::fromUtf16(m_pattern)); });
    return m_regex->matches(text).valueOr(false);
}

} // namespace olvane
