// The common library's process-wide objects, built before the program's entry routine
// and destroyed after it returns, in an order that lets the logger, the timer thread and
// the thread-name registry shut down safely. A program defines, in one file and in this
// order: a ThrowingNewHandlerScope, its own application module, then its process-object
// set (WizardProcessObjects or TrovanaProcessObjects), then its own last objects.
// Members are built in declaration order and destroyed in reverse.
#pragma once

#include <new>

#include "common/DebugLoggerThread.h"
#include "common/SymbolContext.h"
#include "common/ThreadNameRegistry.h"
#include "common/TimerThread.h"

// The allocation failure every part of the system sees: std::bad_alloc with the message
// "bad allocation".
class BadAllocation : public std::bad_alloc
{
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// The new-handler that throws BadAllocation.
void ThrowingNewHandler();

// Installs ThrowingNewHandler for its lifetime and puts the replaced handler back.
class ThrowingNewHandlerScope
{
public:
    ThrowingNewHandlerScope() : m_previous(std::set_new_handler(ThrowingNewHandler)) {}
    ~ThrowingNewHandlerScope() { std::set_new_handler(m_previous); }

private:
    ThrowingNewHandlerScope(const ThrowingNewHandlerScope&) = delete;
    ThrowingNewHandlerScope& operator=(const ThrowingNewHandlerScope&) = delete;

    std::new_handler m_previous;
};

// The process-wide copy of the Windows-1252 flag (the ANSI code page is 1252), taken
// once at start-up for the directory-listing reader and the XML element's child text.
class CodePageFlag
{
public:
    CodePageFlag();
    // The copy taken at start-up; computed at the call when no flag object was built.
    static bool IsAnsi1252();
};

// Wizard order: first timer-thread user, logger, thread-name registry, second user,
// timer-thread lock, code-page flag, symbol context.
template <class SymbolContextT, class TimerUserT, class LoggerT, class NamesT, class TimerLockT,
          class CodePageFlagT>
class WizardProcessObjectsT
{
public:
    WizardProcessObjectsT() : m_threadNames(ThreadNameRegistry::ProcessWide) {}
    LoggerT& Logger() { return m_logger; }

private:
    TimerUserT m_firstTimerUser;
    LoggerT m_logger;
    NamesT m_threadNames;
    TimerUserT m_secondTimerUser;
    TimerLockT m_timerLock;
    CodePageFlagT m_codePageFlag;
    SymbolContextT m_symbolContext;
};

// File-manager order: symbol context, first timer-thread user, logger, thread-name
// registry, code-page flag, second user, timer-thread lock.
template <class SymbolContextT, class TimerUserT, class LoggerT, class NamesT, class TimerLockT,
          class CodePageFlagT>
class TrovanaProcessObjectsT
{
public:
    TrovanaProcessObjectsT() : m_threadNames(ThreadNameRegistry::ProcessWide) {}
    LoggerT& Logger() { return m_logger; }

private:
    SymbolContextT m_symbolContext;
    TimerUserT m_firstTimerUser;
    LoggerT m_logger;
    NamesT m_threadNames;
    CodePageFlagT m_codePageFlag;
    TimerUserT m_secondTimerUser;
    TimerLockT m_timerLock;
};

typedef WizardProcessObjectsT<SymbolContext, TimerThreadUser, DebugLogger, ThreadNameRegistry,
                              TimerThreadLock, CodePageFlag>
    WizardProcessObjects;
typedef TrovanaProcessObjectsT<SymbolContext, TimerThreadUser, DebugLogger, ThreadNameRegistry,
                               TimerThreadLock, CodePageFlag>
    TrovanaProcessObjects;
