// Strict UTF-8 through Qt's decoder, which reports whether it replaced anything.
#include "base/text/Utf8.h"

#include <QStringDecoder>

namespace olvane {

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace olvane
