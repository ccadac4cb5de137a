// Raises and listens to the installer's run signals by name.
function Component()
{
}

Component.prototype.raise = function(name)
{
    installer[name]();
}

Component.prototype.listen = function(name)
{
    installer[name].connect(function() { component.setValue("heard", name); });
}
