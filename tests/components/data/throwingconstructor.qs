function Component()
{
    throw new Error("constructor refused");
}
