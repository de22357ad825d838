// orvik-site: the field mill monitor for a machine without a desktop, run as a service.

#include "site/site_program.h"

int main() { return orvik::RunSiteProgram(); }
