// Records what the engine hands a component script, for the test to read back.
function Component()
{
    component.setValue("introductionLoose", Pakmor.Introduction == 4096);
    component.setValue("introductionStrict", Pakmor.Introduction === 4096);
    component.setValue("unfinished", Pakmor.InstallerUnfinished == 4);
    component.setValue("home", QDesktopServices.HomeLocation == 8);
    component.setValue("ok", QMessageBox.Ok == 0x400);
    component.setValue("lookup", typeof installer.componentByName);
    component.setValue("dialog", typeof QFileDialog.getExistingDirectory);
    component.setValue("translate", qsTr("text"));
    component.setValue("components", installer.components.length);
    component.setValue("constructed", this instanceof Component);
}

Component.prototype.whoIsThis = function()
{
    return this === Component;
}

Component.prototype.isDefault = function()
{
    return component.value("scriptDefault") == "yes";
}

Component.prototype.retranslateUi = function()
{
    component.setValue("retranslated", "yes");
}
