// The assistant's records: availability texts, raw values and printable errors.
#include "app/assistant/AssistantRecords.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Reason = AssistantAvailability::UnavailableReason;

TEST(AssistantRecords, AvailabilityTextsAndRawValues)
{
    // The last three reasons share one text, so the message alone can't tell them apart.
    const std::pair<AssistantAvailability, QString> cases[] = {
        {AssistantAvailability::available(),
         u"Using on-device AI. Nothing leaves this computer."_s},
        {AssistantAvailability::unavailable(Reason::appleIntelligenceNotEnabled),
         u"On-device AI is off on this computer, so you'll get step-by-step help instead."_s},
        {AssistantAvailability::unavailable(Reason::modelNotReady),
         u"On-device AI is still getting ready, so you'll get step-by-step help for now."_s},
        {AssistantAvailability::unavailable(Reason::deviceNotEligible),
         u"You'll get step-by-step help on this computer."_s},
        {AssistantAvailability::unavailable(Reason::unsupported),
         u"You'll get step-by-step help on this computer."_s},
        {AssistantAvailability::unavailable(Reason::noModel),
         u"You'll get step-by-step help on this computer."_s},
    };
    for (const auto& [availability, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(availability.userMessage(), text);
        // An available record holds no reason, and an unavailable one holds its reason.
        EXPECT_EQ(availability.isAvailable(), !availability.reason.has_value());
        if (availability.reason) {
            // The raw value must lead back to the same reason, so a spelling changed in only one
            // of the two conversions fails here.
            EXPECT_EQ(unavailableReasonFromString(toString(*availability.reason)),
                      availability.reason);
        }
    }
    // These two show the same message but must still differ, so equality has to look at the
    // reason.
    EXPECT_NE(AssistantAvailability::unavailable(Reason::noModel),
              AssistantAvailability::unavailable(Reason::unsupported));
    // A spelling that is no raw value gives an empty result, not a default reason.
    EXPECT_FALSE(unavailableReasonFromString(u"NoModel"_s));
    EXPECT_EQ(turnSourceFromString(u"scripted"_s), AssistantTurn::Source::scripted);
    EXPECT_FALSE(turnSourceFromString(u"kestrel"_s));
}

TEST(AssistantRecords, FailuresPrintTheirCaseAndPayload)
{
    // A text payload is printed inside quotes, while a reason, as in the next check, is printed
    // bare.
    EXPECT_EQ(
        AssistantFailure(AssistantError::generationFailed(u"answered without running checks"_s))
            .description(),
        u"generationFailed(\"answered without running checks\")"_s);
    EXPECT_EQ(AssistantFailure(AssistantError::unavailable(Reason::unsupported)).description(),
              u"unavailable(unsupported)"_s);
    // Only the error's code is printed. Its message may hold private text and must stay out of the
    // description.
    EXPECT_EQ(AssistantFailure(Error{u"test.failed"_s, u"my secret text"_s}).description(),
              u"error(\"test.failed\")"_s);
    EXPECT_TRUE(AssistantFailure::cancelled().isCancellation());
    // The kind of failure decides, not its wording: a failed generation whose payload reads
    // "cancelled" is no cancellation.
    EXPECT_FALSE(
        AssistantFailure(AssistantError::generationFailed(u"cancelled"_s)).isCancellation());
}

} // namespace
} // namespace olvane
