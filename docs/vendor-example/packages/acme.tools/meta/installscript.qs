// The script of acme.tools. Besides the default operations (one "Extract" of each of the
// package's archives into the target folder), the installation adds a link bin/acme to the
// tool, so that one folder on PATH reaches it. Removing the package undoes both.
function Component()
{
}

Component.prototype.createOperations = function()
{
    component.createOperations();
    component.addOperation("CreateLink", "@TargetDir@/bin/acme", "@TargetDir@/tools/bin/acme");
}
