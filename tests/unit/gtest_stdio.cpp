// GoogleTest's reports go to the process's own standard output even while
// a test has bound the standard streams to the simulated console (every
// test that runs platform_init does): the default printer runs with stdout
// switched back for the length of each report.
#include <stdio.h>
#include <gtest/gtest.h>
#include "libc_bind.h"

namespace {

using testing::TestEventListener;

// Decorates a gtest listener: every event goes to the wrapped printer through run(), which swaps
// the global stdout around the call and then puts the previous stream back. The wrapper is put in
// place by the initializer of installed, so no test has to ask for it.
class ProcessStdoutPrinter : public TestEventListener {
public:
    explicit ProcessStdoutPrinter(TestEventListener* inner) : inner_(inner) {}
    // The wrapper owns inner_: Release() gave up gtest's ownership of it, so nothing else would
    // delete it.
    ~ProcessStdoutPrinter() override { delete inner_; }

    void OnTestProgramStart(const testing::UnitTest& u) override {
        run([&] { inner_->OnTestProgramStart(u); });
    }
    void OnTestIterationStart(const testing::UnitTest& u, int i) override {
        run([&] { inner_->OnTestIterationStart(u, i); });
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override {
        run([&] { inner_->OnEnvironmentsSetUpStart(u); });
    }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override {
        run([&] { inner_->OnEnvironmentsSetUpEnd(u); });
    }
    void OnTestSuiteStart(const testing::TestSuite& s) override {
        run([&] { inner_->OnTestSuiteStart(s); });
    }
    // gtest announces a suite under both the older TestCase name and the newer TestSuite one, and
    // a printer may override just one of them, so both are forwarded.
    void OnTestCaseStart(const testing::TestCase& s) override {
        run([&] { inner_->OnTestCaseStart(s); });
    }
    void OnTestStart(const testing::TestInfo& t) override {
        run([&] { inner_->OnTestStart(t); });
    }
    void OnTestDisabled(const testing::TestInfo& t) override {
        run([&] { inner_->OnTestDisabled(t); });
    }
    // Can arrive in the middle of a test body, while stdout is still bound elsewhere.
    void OnTestPartResult(const testing::TestPartResult& r) override {
        run([&] { inner_->OnTestPartResult(r); });
    }
    void OnTestEnd(const testing::TestInfo& t) override {
        run([&] { inner_->OnTestEnd(t); });
    }
    void OnTestSuiteEnd(const testing::TestSuite& s) override {
        run([&] { inner_->OnTestSuiteEnd(s); });
    }
    void OnTestCaseEnd(const testing::TestCase& s) override {
        run([&] { inner_->OnTestCaseEnd(s); });
    }
    void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override {
        run([&] { inner_->OnEnvironmentsTearDownStart(u); });
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override {
        run([&] { inner_->OnEnvironmentsTearDownEnd(u); });
    }
    void OnTestIterationEnd(const testing::UnitTest& u, int i) override {
        run([&] { inner_->OnTestIterationEnd(u, i); });
    }
    void OnTestProgramEnd(const testing::UnitTest& u) override {
        run([&] { inner_->OnTestProgramEnd(u); });
    }

private:
    template <typename F>
    void run(F report) {
        // Saved on each call, since the binding can change between two events.
        FILE* bound = stdout;
        stdout = kivo_host_process_stdout();
        report();
        // Must come before the switch back: afterwards stdout names the other stream, and the
        // report could stay buffered.
        fflush(stdout);
        stdout = bound;
    }

    TestEventListener* inner_;
};

// Evaluated for its side effect during static initialization; the value itself carries no
// information.
const bool installed = [] {
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    // Release() returns null when there is no default printer, and then nothing is appended.
    // Otherwise the list takes ownership of the wrapper.
    if (TestEventListener* printer = listeners.Release(listeners.default_result_printer()))
        listeners.Append(new ProcessStdoutPrinter(printer));
    return true;
}();

}  // namespace
