// Defines no Component.
var nothingHere = 1;
