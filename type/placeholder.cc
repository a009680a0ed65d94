// Keeps the module's object library non-empty until its first source lands.
