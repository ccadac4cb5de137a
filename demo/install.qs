// Drives the demo kit's installer without a user: setuphost --script install.qs, with the
// offscreen platform where no window is wanted. Each page calls the callback of Controller
// that carries its object name and "Callback"; a callback presses the page's buttons as a
// person would. The engine's values carry the choices, given as NAME=VALUE arguments:
//   TargetDir=/path          where to install
//   Select=name,name         the components to install (default: the preselected ones)
//   Overwrite=true           install into a folder that already holds files
//   StepDelay=milliseconds   wait that long on each page before going on (to watch it)
// The maintenance tool keeps the values of the installer's command line and starts every later
// run with them; the choices above but TargetDir are for this run alone, so the controller
// takes them and clears them from the engine before anything is kept.
// Where the wizard cannot go on (the repositories cannot be read, too little disk space, ...)
// the page says why on standard error; on the offscreen platform the run then ends by itself
// as failed (exit code 1), and a download or installation step that fails ends it so too.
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
    takeChoices(["Select", "Overwrite", "StepDelay"]);
    // Questions that nobody is there to answer get their answer in advance.
    if (choices.Overwrite == "true")
        installer.setMessageBoxAutomaticAnswer("OverwriteTargetDirectory", QMessageBox.Yes);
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

Controller.prototype.TargetDirectoryPageCallback = function()
{
    press(buttons.NextButton);
}

Controller.prototype.ComponentSelectionPageCallback = function()
{
    var page = gui.currentPageWidget();
    var selection = choices.Select;
    if (selection != "") {
        page.deselectAll();
        var names = selection.split(",");
        for (var i = 0; i < names.length; ++i)
            page.selectComponent(names[i]);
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

// The page goes on by itself once the installation has ended.
Controller.prototype.PerformInstallationPageCallback = function()
{
}

Controller.prototype.FinishedPageCallback = function()
{
    press(buttons.FinishButton);
}
