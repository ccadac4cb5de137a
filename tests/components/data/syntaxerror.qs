function Component()
{
    var broken = ;
}
