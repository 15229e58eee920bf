// What the wizard's page flow asks of the migration engine, as an interface so that the
// flow can run over a scripted engine in tests; TarnwickEngineAdapter passes every call
// on to the program's TarnwickEngine.
#pragma once

#include "wizard/MigrationResult.h"
#include "wizard/TarnwickEngine.h"
#include "wizard/WizardSink.h"

class TarnwickEngineControl
{
public:
    virtual bool setSink(CWizardSink* sink) = 0;
    virtual MigrationResult startConnect(const wchar_t* deviceId) = 0;
    virtual MigrationResult startBackup() = 0;
    virtual MigrationResult startRestore() = 0;
    virtual void setPassword(const wchar_t* password) = 0;
    virtual void cancel() = 0;
    virtual void reset() = 0;
    // The backup folder kept after a restore that did not finish, else empty.
    virtual std::wstring keptBackupFolder() = 0;
    // Ends the worker and any password wait and forgets the sink; run before the wizard
    // that is the sink goes.
    virtual void shutdown() = 0;

protected:
    ~TarnwickEngineControl() {}
};

class TarnwickEngineAdapter : public TarnwickEngineControl
{
public:
    explicit TarnwickEngineAdapter(TarnwickEngine& engine) : m_engine(engine) {}
    virtual ~TarnwickEngineAdapter() {}

    bool setSink(CWizardSink* sink) override { return m_engine.setSink(sink); }
    MigrationResult startConnect(const wchar_t* deviceId) override { return m_engine.startConnect(deviceId); }
    MigrationResult startBackup() override { return m_engine.startBackup(); }
    MigrationResult startRestore() override { return m_engine.startRestore(); }
    void setPassword(const wchar_t* password) override { m_engine.setPassword(password); }
    void cancel() override { m_engine.cancel(); }
    void reset() override { m_engine.reset(); }
    std::wstring keptBackupFolder() override { return m_engine.keptBackupFolder(); }
    void shutdown() override { m_engine.shutdown(); }

private:
    TarnwickEngine& m_engine;
};
