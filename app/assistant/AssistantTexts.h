// The texts the assistant gives the on-device model and the scripted narration, each in one place.
#pragma once

#include <QString>
#include <QStringList>

namespace olvane::AssistantTexts {

/// The diagnostic areas the model may name, in case order.
const QStringList& diagnosticAreas();
/// The message kinds of the gate's schema, in case order.
const QStringList& messageKinds();

// Instructions.
const QString& routeInstructions();
const QString& gateInstructions();
const QString& titleInstructions();
const QString& complianceInstructions();
const QString& replyInstructions();

// Field guides of the structured answers.
const QString& reportsProblemGuide();
const QString& routeAreasGuide();
const QString& kindGuide();
const QString& gateAreasGuide();
const QString& titleGuide();

// The device-checks tool.
const QString& runDeviceChecksName();
const QString& runDeviceChecksDescription();
const QString& runDeviceChecksAreaGuide();
const QString& areaCannotBeChecked();
const QString& deviceFindingsHeading();

// Scripted narration.
const QString& nothingWrong();
const QString& mostLikelyCause();
const QString& workThroughIt();
const QString& alsoNoticed();
const QString& lookAtThatNext();

} // namespace olvane::AssistantTexts
