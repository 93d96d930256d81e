// ModelPictureSource: what device frames ask of the cache of product pictures.
#pragma once

#include "base/async/Cancellation.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

/// Where device frames find product pictures: the model-picture store, main thread only.
class ModelPictureSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    /// The picture for a model identifier, when one is held.
    virtual std::optional<QImage> picture(const QString& modelIdentifier) const = 0;
    /// Raised each time the store is configured.
    virtual qint64 generation() const = 0;
    /// Loads the picture for that model into the store; ends early when cancelled.
    virtual QCoro::Task<> load(QString modelIdentifier, CancellationToken cancel) = 0;

Q_SIGNALS:
    /// A picture or the generation changed.
    void changed();
};

} // namespace olvane
