#include "capture.hpp"
#include "employee.hpp"
#include "transcript.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

struct NameCase {
    const char* label = nullptr;
    std::string name;
};

class EmployeeAnnouncements : public testing::TestWithParam<NameCase> {};

// Tests that construction writes only the creation announcement and that
// leaving the scope adds only the destruction announcement, name byte for byte.
TEST_P(EmployeeAnnouncements, AnnouncesCreationThenDestructionAtScopeExit)
{
    const std::string& name = GetParam().name;
    std::ostringstream out;
    std::string afterConstruction;
    {
        const CoutCapture capture{out.rdbuf()};
        const Employee employee{name};
        afterConstruction = out.str();
    }
    EXPECT_EQ(afterConstruction, transcript::creation(name));
    EXPECT_EQ(out.str(), transcript::creation(name) + transcript::destruction(name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, EmployeeAnnouncements,
    testing::Values(NameCase{"Zefra", "Zefra"}, NameCase{"Empty", ""},
                    NameCase{"BlanksAndPunctuation", " Ann-Marie  O'Neil, Jr. "},
                    NameCase{"Newline", "first line\nsecond line"},
                    NameCase{"EmbeddedNul", std::string("nul\0byte", 8)},
                    NameCase{"LongerThanSmallStringBuffer", std::string(200, 'x') + "end"}),
    [](const testing::TestParamInfo<NameCase>& nameCase) { return std::string(nameCase.param.label); });

// Tests the two boundary cases of the announcements literally, blanks included.
TEST(EmployeeAnnouncementText, EmptyNameLeavesTheBlanksAroundIt)
{
    std::ostringstream out;
    {
        const CoutCapture capture{out.rdbuf()};
        const Employee employee{std::string()};
    }
    EXPECT_EQ(out.str(), "Created an employee named \n\nThe destructor for  has run....\n\n\n");
}

// Tests that the owning pointer destroys its employee once: on reset, and not
// again when the owner itself goes out of scope.
TEST(EmployeeOnFreeStore, OwnerDestroysItExactlyOnce)
{
    std::ostringstream out;
    std::string afterReset;
    {
        const CoutCapture capture{out.rdbuf()};
        std::unique_ptr<Employee> owner{new Employee(std::string("Dovanik"))};
        owner.reset();
        afterReset = out.str();
    }
    const std::string once = transcript::creation("Dovanik") + transcript::destruction("Dovanik");
    EXPECT_EQ(afterReset, once);
    EXPECT_EQ(out.str(), once);
}

} // namespace
