// Hooks for the hook-call tests: one that falls back on the component's own method, one that
// throws, one that works, one that adds a hook late.
function Component()
{
    // Stored on the built object, not on the prototype: not a hook.
    this.onObject = function() { return "object"; }
}

Component.prototype.beginInstallation = function()
{
    var calls = Number(component.value("beginCalls", "0")) + 1;
    component.setValue("beginCalls", String(calls));
    // Asks for the built-in behaviour, which must not run this hook again.
    component.beginInstallation();
}

Component.prototype.fails = function()
{
    throw new Error("hook failed on purpose");
}

Component.prototype.works = function(a, b)
{
    return a + b;
}

Component.prototype.addLate = function()
{
    Component.prototype.late = function() { return "late"; }
}

Component.prototype.isDefault = function()
{
    throw new Error("cannot decide");
}

Component.prototype.isAutoDependOn = function()
{
    return component.value("autoAnswer") == "yes";
}

Component.prototype.validate = function()
{
    return component.value("pageValid") == "yes";
}

Component.prototype.dropHandler = function()
{
    QMessageBox.deleteLater();
    return QMessageBox.information("afterDelete", "Title", "Text", QMessageBox.Ok);
}

Component.prototype.globals = function(expression)
{
    return eval(expression);
}
