"""Every public function's text signature and documentation string, exactly as help() shows them.
One row per function: name -> (text signature, documentation string). A family adds its rows here."""

SIGNATURES = {
}
