// The engine over the real client and the simulated device manager: a scratch folder with
// the two cards and the temporary folder the engine sees, a device attached on demand, and
// the card exchange between backup and restore.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "engine_fixture.h"
#include "standins/devicemanager/SimControl.h"
#include "standins/devicemanager/SimHost.h"
#include "wizard/LocalPath.h"

class SimEngineFixture : public ::testing::Test
{
protected:
    // label names the scratch folder.
    explicit SimEngineFixture(const wchar_t* label) : m_label(label) {}

    static void SetUpTestSuite() { ASSERT_HRESULT_SUCCEEDED(RegisterSimulatedDeviceManager()); }

    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        sim = SimulatedDeviceManager();
        ASSERT_NE(nullptr, sim);
        sim->Reset();
        scratch = MakeScratchFolder(m_label);
        base = joinLocalPath(scratch.c_str(), L"temp");
        oldCard = joinLocalPath(scratch.c_str(), L"old");
        newCard = joinLocalPath(scratch.c_str(), L"new");
        CreateDirectoryW(base.c_str(), nullptr);
        CreateDirectoryW(oldCard.c_str(), nullptr);
        CreateDirectoryW(newCard.c_str(), nullptr);
        wchar_t old[MAX_PATH + 1] = L"";
        GetEnvironmentVariableW(L"TMP", old, MAX_PATH + 1);
        oldTemp = old;
        SetEnvironmentVariableW(L"TMP", (base + L"\\").c_str());
    }

    void TearDown() override
    {
        if (engine) {
            engine->shutdown();
            engine.reset();
        }
        if (sim)
            sim->Reset();
        SetEnvironmentVariableW(L"TMP", oldTemp.empty() ? nullptr : oldTemp.c_str());
        deleteDirectoryTree(scratch.c_str(), true);
        CoUninitialize();
    }

    // A device with card (PIN 0x1234) and a new engine reporting to sink.
    void Attach(const std::wstring& card, ULONG linkRate = 0)
    {
        SimDeviceSettings s;
        SimDefaultSettings(&s);
        s.pin = 0x1234;
        s.linkRate = linkRate;
        lstrcpynW(s.cardFolder, card.c_str(), MAX_PATH);
        device = sim->AttachDevice(s);
        ASSERT_NE(0, device);
        engine.reset(new TarnwickEngine());
        engine->setSink(&sink);
    }

    // The new card in the same device.
    void ExchangeCards(ULONG linkRate = 0)
    {
        SimDeviceSettings s;
        ASSERT_TRUE(sim->GetDeviceSettings(device, &s));
        lstrcpynW(s.cardFolder, newCard.c_str(), MAX_PATH);
        s.linkRate = linkRate;
        ASSERT_TRUE(sim->SetDeviceSettings(device, s));
    }

    ISimulatedDeviceManager* sim = nullptr;
    long device = 0;
    std::wstring scratch, base, oldCard, newCard, oldTemp;
    RecordingSink sink;
    std::unique_ptr<TarnwickEngine> engine;

private:
    const wchar_t* m_label;
};
