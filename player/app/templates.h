#pragma once
// Registers the dialog templates and the built-in artwork of VYXPlay with the
// window layer.
void RegisterPlayerTemplates();
