/*
 * Checks how service requests become systemctl calls and how the answers of systemctl become
 * results. The name rule and the two output parsers are fed plain strings. The control class is
 * pointed at small shell scripts that take the place of systemctl: each records its arguments and
 * then prints a prepared answer, fails or hangs, so a test can compare both the command sent and
 * the result read back. A single test uses the machine's own systemctl, and it accepts the outcome
 * with or without a running systemd.
 */
#include "platform/ServiceControl.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quarn {

namespace {

TEST(ServiceControl, ServiceNamesFollowTheUnitNameGrammar)
{
    // The suffix is added only when it is missing, and an @ needs text on both sides and may occur
    // once. A leading dash is refused because it would look like an option. The length limit
    // includes the suffix: 247 letters plus the 8 of .service make 255 and pass, while 248 make
    // 256 and are refused.
    struct {
        std::string Name;
        std::string Unit; // empty: refused
    } cases[] = {
        {"nginx", "nginx.service"},
        {"nginx.service", "nginx.service"},
        {"getty@tty1", "getty@tty1.service"},
        {"systemd-journald", "systemd-journald.service"},
        {"a:b_c.d\\x2d", "a:b_c.d\\x2d.service"},
        {"", ""},
        {".service", ""},
        {"-nginx", ""},
        {"nginx; rm -rf /", ""},
        {"$(reboot)", ""},
        {"two words", ""},
        {"new\nline", ""},
        {"служба", ""},
        {"@tty1", ""},
        {"getty@", ""},
        {"a@b@c", ""},
        {std::string(247, 'a'), std::string(247, 'a') + ".service"},
        {std::string(248, 'a'), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceUnitName(c.Name), c.Unit) << c.Name;
}

TEST(ServiceControl, TheAnswerOfSystemctlShowGivesTheState)
{
    // The order of the two lines and a missing final line break do not matter. A reloading service
    // still counts as running, and a failed one as stopped. LoadState=not-found decides before
    // ActiveState is considered, while a masked unit is still a valid answer. A missing or unknown
    // ActiveState makes the status unreadable, with Stopped as its state.
    struct {
        const char* Output;
        TServiceQuery Result;
        TServiceState State;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\n", TServiceQuery::Ok, TServiceState::Running},
        {"ActiveState=reloading\nLoadState=loaded", TServiceQuery::Ok, TServiceState::Running},
        {"LoadState=loaded\nActiveState=activating\n", TServiceQuery::Ok, TServiceState::StartPending},
        {"LoadState=loaded\nActiveState=deactivating\n", TServiceQuery::Ok, TServiceState::StopPending},
        {"LoadState=masked\nActiveState=inactive\n", TServiceQuery::Ok, TServiceState::Stopped},
        {"LoadState=loaded\nActiveState=failed\n", TServiceQuery::Ok, TServiceState::Stopped},
        {"LoadState=not-found\nActiveState=inactive\n", TServiceQuery::ServiceUnknown, TServiceState::Stopped},
        {"LoadState=loaded\nActiveState=dreaming\n", TServiceQuery::StatusUnreadable, TServiceState::Stopped},
        {"LoadState=loaded\n", TServiceQuery::StatusUnreadable, TServiceState::Stopped},
        {"", TServiceQuery::StatusUnreadable, TServiceState::Stopped},
        {"garbage without equals", TServiceQuery::StatusUnreadable, TServiceState::Stopped},
    };
    for (const auto& c : cases) {
        const TServiceStatus status = ParseSystemctlShow(c.Output, "x.service");
        EXPECT_EQ(status.Result, c.Result) << c.Output;
        EXPECT_EQ(status.State, c.State) << c.Output;
        // An error text is there exactly when the result is not Ok.
        EXPECT_EQ(status.Error.empty(), c.Result == TServiceQuery::Ok) << c.Output;
    }
}

// A systemctl of our own: it writes its arguments, one a line, into "args"
// and then does what the test told it.
class FakeSystemctl {
public:
    // The behaviour is shell code placed at the end of the script, so its exit status becomes that
    // of the whole script. The arguments are written before it runs and are therefore on record
    // even when it fails or hangs.
    explicit FakeSystemctl(const std::string& behaviour)
    {
        const std::string path = Dir.File("systemctl");
        test::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Dir.File("args") + "'\n" + behaviour + "\n");
        // Without the execute permission the script could not be started as a program.
        chmod(path.c_str(), 0755);
    }
    std::string Path() const { return Dir.File("systemctl"); }
    // The redirection in the script creates the file whatever the arguments are, so its existence
    // shows that the script was started.
    bool Ran() const { return std::filesystem::exists(Dir.File("args")); }
    // Gives an empty string when the script has not been started, instead of reading a file that
    // is not there.
    std::string Args() const { return Ran() ? test::ReadFile(Dir.File("args")) : std::string(); }

private:
    // Each fake has a folder of its own, so several can be used in one test without mixing up
    // their arguments.
    test::TempDir Dir;
};

TEST(ServiceControl, SystemdIsAskedWithAnArgumentVector)
{
    // The doubled backslashes leave \n in the script, which the shell's printf then turns into
    // line breaks.
    FakeSystemctl running("printf 'LoadState=loaded\\nActiveState=active\\n'");
    TSystemdServiceControl control(running.Path());
    const TServiceStatus status = control.QueryStatus("nginx");
    EXPECT_EQ(status.Result, TServiceQuery::Ok);
    EXPECT_EQ(status.State, TServiceState::Running);
    // With one argument a line, an argument that was split or joined on its way would show here.
    // The -- ends the options, so the unit name after it cannot be read as one.
    EXPECT_EQ(running.Args(), "--no-pager\nshow\n--property=LoadState\n--property=ActiveState\n--\nnginx.service\n");

    std::string error;
    FakeSystemctl starts("exit 0");
    EXPECT_TRUE(TSystemdServiceControl(starts.Path()).StartService("getty@tty1", error));
    // With --no-block systemctl returns once the job is queued, so success here means that the
    // request was accepted, not that the service is already running.
    EXPECT_EQ(starts.Args(), "--no-block\nstart\n--\ngetty@tty1.service\n");
    FakeSystemctl stops("exit 0");
    EXPECT_TRUE(TSystemdServiceControl(stops.Path()).StopService("nginx.service", error));
    EXPECT_EQ(stops.Args(), "--no-block\nstop\n--\nnginx.service\n");
}

TEST(ServiceControl, FailuresCarryTheirReason)
{
    // Error is a fragment that must occur in the message, not the whole of it. When the command
    // says something on standard error, that text is the reason; a silent failure is described by
    // its exit code, and a hang by the missed time limit.
    struct {
        const char* What;
        const char* Behaviour;
        TServiceQuery Result;
        std::string Error;
    } cases[] = {
        {"no bus", "echo 'Failed to connect to bus: Host is down' >&2; exit 1", TServiceQuery::ManagerUnavailable,
         "Failed to connect to bus: Host is down"},
        {"silent failure", "exit 3", TServiceQuery::ManagerUnavailable, " завершился с кодом 3"},
        {"hangs", "sleep 10", TServiceQuery::ManagerUnavailable, " не ответил вовремя"},
        {"unknown unit", "printf 'LoadState=not-found\\nActiveState=inactive\\n'", TServiceQuery::ServiceUnknown,
         "Служба nginx.service не найдена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        FakeSystemctl systemctl(c.Behaviour);
        // The second argument limits the wait for an answer. The script that sleeps for ten
        // seconds has to run into it, and the result is then the same as for a manager that cannot
        // be reached.
        const TServiceStatus status = TSystemdServiceControl(systemctl.Path(), 300).QueryStatus("nginx");
        EXPECT_EQ(status.Result, c.Result);
        EXPECT_NE(status.Error.find(c.Error), std::string::npos) << status.Error;
    }
    FakeSystemctl denied("echo 'Failed to start nginx.service: Access denied' >&2; exit 4");
    std::string error;
    EXPECT_FALSE(TSystemdServiceControl(denied.Path()).StartService("nginx", error));
    // The comparison is exact: the text from standard error arrives without its final line break
    // and with nothing added.
    EXPECT_EQ(error, "Failed to start nginx.service: Access denied");
}

TEST(ServiceControl, ANameOutsideTheGrammarNeverReachesSystemctl)
{
    FakeSystemctl systemctl("exit 0");
    TSystemdServiceControl control(systemctl.Path());
    std::string error;
    // A refused name is reported like a service that does not exist, so a query needs no separate
    // result for it.
    EXPECT_EQ(control.QueryStatus("x; touch pwned").Result, TServiceQuery::ServiceUnknown);
    EXPECT_FALSE(control.StartService("--help", error));
    EXPECT_FALSE(control.StopService("$(id)", error));
    // One fake serves all three calls, so a missing record shows that none of them started it.
    EXPECT_FALSE(systemctl.Ran());
}

TEST(ServiceControl, TheMachinesSystemctlAnswersForAUnitThatDoesNotExist)
{
    // A machine without systemctl skips the test, since there is nothing to ask.
    if (!std::filesystem::exists("/usr/bin/systemctl") && !std::filesystem::exists("/bin/systemctl"))
        GTEST_SKIP() << "no systemctl here";
    // Without a running systemd the manager is unavailable; with one, the unit is unknown.
    const TServiceStatus status = TSystemdServiceControl().QueryStatus("quarn-test-no-such-unit");
    EXPECT_TRUE(status.Result == TServiceQuery::ManagerUnavailable || status.Result == TServiceQuery::ServiceUnknown)
        << status.Error;
    EXPECT_FALSE(status.Error.empty());
}

TEST(ServiceControl, TheServicesAreListedWithAnArgumentVectorAndTemplatesLeftOut)
{
    // Only cron and nginx may remain. The getty@ line is an indented template, ssh.socket is of
    // another type, one line is blank, and x.service.d merely contains the suffix without ending
    // in it. A disabled service is listed like an enabled one, and the names come back without
    // .service.
    FakeSystemctl systemctl("printf 'cron.service enabled enabled\\n  getty@.service enabled enabled\\n"
                            "ssh.socket enabled enabled\\n\\nx.service.d masked\\nnginx.service disabled enabled\\n'");
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(TSystemdServiceControl(systemctl.Path()).ListServices(names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"cron", "nginx"}));
    EXPECT_EQ(systemctl.Args(), "--no-pager\n--no-legend\nlist-unit-files\n--type=service\n");

    FakeSystemctl failing("echo broken >&2; exit 1");
    EXPECT_FALSE(TSystemdServiceControl(failing.Path()).ListServices(names, error));
    EXPECT_FALSE(error.empty());
}

TEST(ServiceControl, TheStartAtBootIsReadFromIsEnabled)
{
    // Static and masked units count as Disabled, and enabled-runtime as Enabled. When nothing is
    // printed, the error text decides: a missing unit file is a proper answer, NotInstalled,
    // whereas a failed bus connection or complete silence means that no answer could be read.
    struct {
        const char* Output;
        const char* Errors;
        bool Read;
        TServiceEnabled Enabled;
    } cases[] = {
        {"enabled\n", "", true, TServiceEnabled::Enabled},
        {"enabled-runtime\n", "", true, TServiceEnabled::Enabled},
        {"disabled\n", "", true, TServiceEnabled::Disabled},
        {"static\n", "", true, TServiceEnabled::Disabled},
        {"masked\n", "", true, TServiceEnabled::Disabled},
        {"not-found\n", "", true, TServiceEnabled::NotInstalled},
        {"", "Failed to get unit file state for quarnservice.service: No such file or directory\n", true,
         TServiceEnabled::NotInstalled},
        {"", "Failed to connect to bus: No such medium\n", false, TServiceEnabled::Disabled},
        {"", "", false, TServiceEnabled::Disabled},
    };
    for (const auto& c : cases) {
        TServiceEnabled enabled = TServiceEnabled::Disabled;
        EXPECT_EQ(ParseSystemctlIsEnabled(c.Output, c.Errors, enabled), c.Read) << c.Output << c.Errors;
        // When nothing could be read the value has no meaning, so it is not compared.
        if (c.Read)
            EXPECT_EQ(enabled, c.Enabled) << c.Output << c.Errors;
    }
}

TEST(ServiceControl, TheStartAtBootIsSwitchedWithAnArgumentVector)
{
    std::string error;
    // systemctl is-enabled also exits with 1 for a disabled unit, so the exit code alone must not
    // be treated as a failure when a state was printed.
    FakeSystemctl disabled("echo disabled; exit 1");
    // Starts at the opposite of the expected answer, so the check below shows that the call has
    // really written the value.
    TServiceEnabled enabled = TServiceEnabled::Enabled;
    ASSERT_TRUE(TSystemdServiceControl(disabled.Path()).IsServiceEnabled("quarnservice", enabled, error)) << error;
    EXPECT_EQ(enabled, TServiceEnabled::Disabled);
    EXPECT_EQ(disabled.Args(), "--no-pager\nis-enabled\n--\nquarnservice.service\n");

    FakeSystemctl enables("exit 0");
    EXPECT_TRUE(TSystemdServiceControl(enables.Path()).EnableService("quarnservice", error));
    EXPECT_EQ(enables.Args(), "--no-pager\nenable\n--\nquarnservice.service\n");
    FakeSystemctl disables("exit 0");
    EXPECT_TRUE(TSystemdServiceControl(disables.Path()).DisableService("quarnservice", error));
    EXPECT_EQ(disables.Args(), "--no-pager\ndisable\n--\nquarnservice.service\n");

    FakeSystemctl denied("echo 'Failed to enable unit: Access denied' >&2; exit 1");
    EXPECT_FALSE(TSystemdServiceControl(denied.Path()).EnableService("quarnservice", error));
    EXPECT_EQ(error, "Failed to enable unit: Access denied");
    EXPECT_FALSE(TSystemdServiceControl(denied.Path()).IsServiceEnabled("quarnservice", enabled, error));
    EXPECT_EQ(error, "Failed to enable unit: Access denied");
    // This fake would succeed if it were started, so the false result can come only from the
    // refusal of the name.
    FakeSystemctl untouched("exit 0");
    EXPECT_FALSE(TSystemdServiceControl(untouched.Path()).DisableService("x; reboot", error));
    EXPECT_FALSE(untouched.Ran());
}

} // namespace

} // namespace quarn
