// Drives the demo kit's maintenance tool without a user, in the mode it was started in:
//   DemoKitMaintenanceTool --script maintain.qs                    removes everything
//   ... --manage-packages Add=name,name Remove=name,name           adds and removes components
//   ... --updater                                                  installs every update offered
// StepDelay=milliseconds waits that long on each page before going on (to watch it).
// The maintenance tool keeps the values of every command line and starts each later run with
// them: a Remove= kept from an earlier run would take back what this run's Add= selects. These
// choices are for this run alone, so the controller takes them and clears them from the engine
// before anything is kept.
// Where the wizard cannot go on (the repositories cannot be read, ...) the page says why on
// standard error; on the offscreen platform the run then ends by itself as failed (exit code 1).
var choices = {};

function takeChoices(names)
{
    for (var i = 0; i < names.length; ++i) {
        choices[names[i]] = installer.value(names[i]);
        installer.setValue(names[i], "");
    }
}

function Controller()
{
    takeChoices(["Add", "Remove", "StepDelay"]);
}

function press(button)
{
    var delay = parseInt(choices.StepDelay);
    gui.clickButton(button, isNaN(delay) ? 0 : delay);
}

Controller.prototype.IntroductionPageCallback = function()
{
    press(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    var page = gui.currentPageWidget();
    var add = choices.Add;
    var remove = choices.Remove;
    if (add != "") {
        var names = add.split(",");
        for (var i = 0; i < names.length; ++i)
            page.selectComponent(names[i]);
    }
    if (remove != "") {
        var names = remove.split(",");
        for (var i = 0; i < names.length; ++i)
            page.deselectComponent(names[i]);
    }
    press(buttons.NextButton);
}

Controller.prototype.LicenseAgreementPageCallback = function()
{
    gui.currentPageWidget().findChild("AcceptLicenseRadioButton").checked = true;
    press(buttons.NextButton);
}

Controller.prototype.ReadyForInstallationPageCallback = function()
{
    press(buttons.NextButton);
}

// The page goes on by itself once the run has ended.
Controller.prototype.PerformInstallationPageCallback = function()
{
}

Controller.prototype.FinishedPageCallback = function()
{
    // The package manager and the updater offer "Restart" for another task; their Cancel
    // button, which then reads as Finish, ends the program. The uninstaller just finishes.
    if (installer.isUninstaller())
        press(buttons.FinishButton);
    else
        press(buttons.CancelButton);
}
