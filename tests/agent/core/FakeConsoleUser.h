// FakeConsoleUser: a console whose person the test sets.
#pragma once

#include "agent/core/ConsoleUser.h"

namespace olvane::agent::test {

class FakeConsoleUser final : public ConsoleUser
{
public:
    std::optional<ConsolePerson> current() const override { return person; }
    std::optional<ConsolePerson> person;
};

} // namespace olvane::agent::test
