// FleetScreenHost: what the all-devices and people screens take from the main window.
#pragma once

#include "app/admin/FleetList.h"
#include "app/platform/CompanyRecords.h"
#include "app/platform/PlatformAPIClient.h"
#include "base/async/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace olvane {

class CompanyStore;
class ModelPictureSource;

/// The window's side of the company screens: the one company store, fresh platform clients, the
/// signed-in person's address and picture, product pictures, and the requests other parts of the
/// app make to open a device or a person. Main thread only.
class FleetScreenHost
{
public:
    virtual ~FleetScreenHost() = default;

    virtual CompanyStore& companyStore() = 0;
    virtual PlatformAPIClient makeClient() = 0;
    virtual Clock& clock() { return Clock::system(); }
    virtual std::optional<QString> userEmail() const = 0;
    virtual std::optional<QString> userProfilePicture() const = 0;
    /// Where device frames find product pictures; none draws each kind's symbol.
    virtual ModelPictureSource* pictures() { return nullptr; }
    /// Calls `open` with each request to open a device, the one waiting now first, for as long
    /// as `context` lives; a request is taken off the box before `open` runs.
    virtual void followFleetRequests(QObject* context, std::function<void(FleetRequest)> open) = 0;
    /// The same for requests to open a person.
    virtual void followPersonRequests(QObject* context,
                                      std::function<void(PlatformEmployee)> open) = 0;
};

/// The picture a row shows for an owner: the signed-in person's own picture when the address is
/// theirs (letter case aside), else the owner's photo.
std::optional<QString> ownerPhoto(const std::optional<QString>& ownerEmail,
                                  const std::optional<QString>& ownerPhotoURL,
                                  const std::optional<QString>& userEmail,
                                  const std::optional<QString>& userProfilePicture);

} // namespace olvane
