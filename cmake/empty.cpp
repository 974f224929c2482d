// Keeps the libraries of the build non-empty; holds no code.
