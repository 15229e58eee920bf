// The actions pages ask of the wizard through CWizardEngine::DoAction.
#pragma once

enum WizardAction
{
    ACTION_PASSWORD = 0,  // the password page has an answer in "current_device_password"
    ACTION_CONNECT = 1,   // connect to the device in "current_device_pin"
    ACTION_START = 4      // start the step of the current state
};
