// Operation hooks that build on the defaults: the whole-component hook asks for the default
// operations and adds one of its own; the per-archive hook makes its own operation for
// "own.7z" and asks for the default for every other archive.
function Component()
{
}

Component.prototype.createOperations = function()
{
    var calls = Number(component.value("createCalls", "0")) + 1;
    component.setValue("createCalls", String(calls));
    component.createOperations();
    component.addOperation("Mkdir", "@TargetDir@/extra");
}

Component.prototype.createOperationsForArchive = function(archive)
{
    if (/\/own\.7z$/.test(archive)) {
        component.addOperation("Mkdir", "@TargetDir@/own");
        return;
    }
    component.createOperationsForArchive(archive);
}
