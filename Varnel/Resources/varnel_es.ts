<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>Localizable</name>
    <message>
        <source>The keyring could not be read, so the saved default PINs are not available</source>
        <translation>No se pudo leer el llavero, así que los PIN predeterminados guardados no están disponibles</translation>
    </message>
    <message>
        <source>Initialization needs a default SO PIN and user PIN: set them in Default Settings</source>
        <translation>La inicialización necesita un PIN de SO y un PIN de usuario predeterminados: configúrelos en Configuración predeterminada</translation>
    </message>
    <message>
        <source>Failed to export certificate</source>
        <translation>No se pudo exportar el certificado</translation>
    </message>
    <message>
        <source>%1$@ retries left</source>
        <translation>Quedan %1$@ intentos</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ characters</source>
        <translation>De %1$@ a %2$@ caracteres</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ bytes of UTF-8</source>
        <translation>De %1$@ a %2$@ bytes en UTF-8</translation>
    </message>
    <message>
        <source>AAGUID</source>
        <translation>AAGUID</translation>
    </message>
    <message>
        <source>Varnel Console</source>
        <translation>Consola de Varnel</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Add Certificate</source>
        <translation>Añadir certificado</translation>
    </message>
    <message>
        <source>Add New Slot</source>
        <translation>Añadir nueva ranura</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>Algoritmo</translation>
    </message>
    <message>
        <source>All data and credentials on this key will be cleared</source>
        <translation>Se borrarán todos los datos y credenciales de esta llave</translation>
    </message>
    <message>
        <source>Almost there! Adjust slightly</source>
        <translation>¡Casi listo! Ajuste ligeramente</translation>
    </message>
    <message>
        <source>Append Card Serial Number to Label</source>
        <translation>Añadir el número de serie de la tarjeta a la etiqueta</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplicación</translation>
    </message>
    <message>
        <source>Application Note</source>
        <translation>Nota de aplicación</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Atrás</translation>
    </message>
    <message>
        <source>Blank Token</source>
        <translation>Token en blanco</translation>
    </message>
    <message>
        <source>CRL signing</source>
        <translation>Firma de CRL</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>Certificado</translation>
    </message>
    <message>
        <source>Certificate Manager</source>
        <translation>Administrador de certificados</translation>
    </message>
    <message>
        <source>Certificate details</source>
        <translation>Detalles del certificado</translation>
    </message>
    <message>
        <source>Certificate import successful</source>
        <translation>Certificado importado correctamente</translation>
    </message>
    <message>
        <source>Certificate signing</source>
        <translation>Firma de certificados</translation>
    </message>
    <message>
        <source>Change OTP PIN</source>
        <translation>Cambiar PIN de OTP</translation>
    </message>
    <message>
        <source>Change Lumora PIN</source>
        <translation>Cambiar PIN de Lumora</translation>
    </message>
    <message>
        <source>Change SO PIN</source>
        <translation>Cambiar PIN de SO</translation>
    </message>
    <message>
        <source>Change User PIN</source>
        <translation>Cambiar PIN de usuario</translation>
    </message>
    <message>
        <source>Confirm PIN</source>
        <translation>Confirmar PIN</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copiar</translation>
    </message>
    <message>
        <source>Copyright © 2026 the Varnel developers. All rights reserved.
Varnel comes with no warranty, to the extent permitted by law.</source>
        <translation>Copyright © 2026 los desarrolladores de Varnel. Todos los derechos reservados.
Varnel se ofrece sin ninguna garantía, en la medida en que lo permita la ley.</translation>
    </message>
    <message>
        <source>Credential deletion failed</source>
        <translation>No se pudo eliminar la credencial</translation>
    </message>
    <message>
        <source>Current PIN</source>
        <translation>PIN actual</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Cifrado de datos</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Solo descifrado</translation>
    </message>
    <message>
        <source>The default PIN could not be saved in the keyring and is kept only until Varnel quits</source>
        <translation>No se pudo guardar el PIN predeterminado en el llavero; se conserva solo hasta que Varnel se cierre</translation>
    </message>
    <message>
        <source>Default Settings</source>
        <translation>Configuración predeterminada</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Dispositivos</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Firma digital</translation>
    </message>
    <message>
        <source>Digits</source>
        <translation>Dígitos</translation>
    </message>
    <message>
        <source>Document Support</source>
        <translation>Documentación de soporte</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Editar</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Solo cifrado</translation>
    </message>
    <message>
        <source>Enter the OTP PIN</source>
        <translation>Introduzca el PIN de OTP</translation>
    </message>
    <message>
        <source>Enter the OTP administrator key</source>
        <translation>Introduzca la clave de administrador de OTP</translation>
    </message>
    <message>
        <source>Enter the PIN for your Lumora</source>
        <translation>Introduzca el PIN de su Lumora</translation>
    </message>
    <message>
        <source>Enter the SO PIN</source>
        <translation>Introduzca el PIN de SO</translation>
    </message>
    <message>
        <source>Enter the default SO PIN when logging in for the first time</source>
        <translation>Introduzca el PIN de SO predeterminado al iniciar sesión por primera vez</translation>
    </message>
    <message>
        <source>Enter the default User PIN when logging in for the first time</source>
        <translation>Introduzca el PIN de usuario predeterminado al iniciar sesión por primera vez</translation>
    </message>
    <message>
        <source>Enter the user PIN</source>
        <translation>Introduzca el PIN de usuario</translation>
    </message>
    <message>
        <source>Error Limit</source>
        <translation>Límite de errores</translation>
    </message>
    <message>
        <source>Export Certificate</source>
        <translation>Exportar certificado</translation>
    </message>
    <message>
        <source>FIDO</source>
        <translation>FIDO</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Restablecimiento de fábrica</translation>
    </message>
    <message>
        <source>Failed to add new OTP setting</source>
        <translation>No se pudo añadir la nueva configuración OTP</translation>
    </message>
    <message>
        <source>Failed to import certificate</source>
        <translation>No se pudo importar el certificado</translation>
    </message>
    <message>
        <source>Fingerprint</source>
        <translation>Huella dactilar</translation>
    </message>
    <message>
        <source>Fingerprint deletion failed</source>
        <translation>No se pudo eliminar la huella dactilar</translation>
    </message>
    <message>
        <source>Fingerprint enrollment failure</source>
        <translation>Error al registrar la huella dactilar</translation>
    </message>
    <message>
        <source>Firmware version</source>
        <translation>Versión de firmware</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Got it! Keep going</source>
        <translation>¡Entendido! Continúe</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Inicio</translation>
    </message>
    <message>
        <source>Initialization</source>
        <translation>Inicialización</translation>
    </message>
    <message>
        <source>Initialization Failed</source>
        <translation>Error de inicialización</translation>
    </message>
    <message>
        <source>Initialization successful</source>
        <translation>Inicialización correcta</translation>
    </message>
    <message>
        <source>Insert your Lumora</source>
        <translation>Inserte su Lumora</translation>
    </message>
    <message>
        <source>Issued by</source>
        <translation>Emitido por</translation>
    </message>
    <message>
        <source>Issued to</source>
        <translation>Emitido para</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Emisor</translation>
    </message>
    <message>
        <source>Key Slot</source>
        <translation>Ranura de llaves</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Acuerdo de claves</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Cifrado de claves</translation>
    </message>
    <message>
        <source>Key usage</source>
        <translation>Uso de la clave</translation>
    </message>
    <message>
        <source>Management</source>
        <translation>Administración</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Modo</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nombre</translation>
    </message>
    <message>
        <source>Need a clearer read, keep it coming</source>
        <translation>Se necesita una lectura más clara, siga intentándolo</translation>
    </message>
    <message>
        <source>New OTP setting is added</source>
        <translation>Se ha añadido la nueva configuración OTP</translation>
    </message>
    <message>
        <source>New PIN</source>
        <translation>PIN nuevo</translation>
    </message>
    <message>
        <source>New PIN is set</source>
        <translation>Se ha establecido el PIN nuevo</translation>
    </message>
    <message>
        <source>Nice and steady, keep going</source>
        <translation>Muy bien, continúe</translation>
    </message>
    <message>
        <source>No OTP record</source>
        <translation>No hay registros OTP</translation>
    </message>
    <message>
        <source>No RP record</source>
        <translation>No hay registros de RP</translation>
    </message>
    <message>
        <source>No certificate record</source>
        <translation>No hay certificados</translation>
    </message>
    <message>
        <source>No empty slot available</source>
        <translation>No hay ranuras libres</translation>
    </message>
    <message>
        <source>No fingerprint record</source>
        <translation>No hay huellas dactilares registradas</translation>
    </message>
    <message>
        <source>Non-repudiation</source>
        <translation>No repudio</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>OTP Reset</source>
        <translation>Restablecer OTP</translation>
    </message>
    <message>
        <source>OTP Tool</source>
        <translation>Herramienta OTP</translation>
    </message>
    <message>
        <source>OTP reset is failed</source>
        <translation>No se pudo restablecer OTP</translation>
    </message>
    <message>
        <source>OTP reset is successful</source>
        <translation>OTP restablecido correctamente</translation>
    </message>
    <message>
        <source>OTP slot deletion failed</source>
        <translation>No se pudo eliminar la ranura OTP</translation>
    </message>
    <message>
        <source>Original PIN is wrong</source>
        <translation>El PIN original es incorrecto</translation>
    </message>
    <message>
        <source>P12/PFX Password Required</source>
        <translation>Se requiere la contraseña del P12/PFX</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>PIN Authentication</source>
        <translation>Autenticación con PIN</translation>
    </message>
    <message>
        <source>PIN Set/Change</source>
        <translation>Establecer/cambiar PIN</translation>
    </message>
    <message>
        <source>PIN is locked</source>
        <translation>El PIN está bloqueado</translation>
    </message>
    <message>
        <source>PIN is not set</source>
        <translation>El PIN no está establecido</translation>
    </message>
    <message>
        <source>PIN is set</source>
        <translation>El PIN está establecido</translation>
    </message>
    <message>
        <source>PIN length must be %1$@ to %2$@ characters</source>
        <translation>El PIN debe tener de %1$@ a %2$@ caracteres</translation>
    </message>
    <message>
        <source>PIN length must be %1$@ to %2$@ bytes of UTF-8</source>
        <translation>El PIN debe tener de %1$@ a %2$@ bytes en UTF-8</translation>
    </message>
    <message>
        <source>PINs do not match</source>
        <translation>Los PIN no coinciden</translation>
    </message>
    <message>
        <source>PKI</source>
        <translation>PKI</translation>
    </message>
    <message>
        <source>PKI Rename</source>
        <translation>Renombrar PKI</translation>
    </message>
    <message>
        <source>Password is wrong</source>
        <translation>La contraseña es incorrecta</translation>
    </message>
    <message>
        <source>Please enter the password used to protect the certificate</source>
        <translation>Introduzca la contraseña que protege el certificado</translation>
    </message>
    <message>
        <source>Please re-insert the Lumora</source>
        <translation>Vuelva a insertar la Lumora</translation>
    </message>
    <message>
        <source>Lumora Reset</source>
        <translation>Restablecer Lumora</translation>
    </message>
    <message>
        <source>Press your finger to begin</source>
        <translation>Apoye el dedo para empezar</translation>
    </message>
    <message>
        <source>Public key</source>
        <translation>Clave pública</translation>
    </message>
    <message>
        <source>Public key information</source>
        <translation>Información de la clave pública</translation>
    </message>
    <message>
        <source>Reinitialization will erase all the data</source>
        <translation>La reinicialización borrará todos los datos</translation>
    </message>
    <message>
        <source>Relying party - User name</source>
        <translation>Parte de confianza - Nombre de usuario</translation>
    </message>
    <message>
        <source>Rename Fingerprint</source>
        <translation>Renombrar huella dactilar</translation>
    </message>
    <message>
        <source>Rename PKI failed</source>
        <translation>No se pudo renombrar el PKI</translation>
    </message>
    <message>
        <source>Rename PKI successful</source>
        <translation>PKI renombrado correctamente</translation>
    </message>
    <message>
        <source>Rename Slot</source>
        <translation>Renombrar ranura</translation>
    </message>
    <message>
        <source>Rename fingerprint failed</source>
        <translation>No se pudo renombrar la huella dactilar</translation>
    </message>
    <message>
        <source>Rename slot failed</source>
        <translation>No se pudo renombrar la ranura</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Restablecer</translation>
    </message>
    <message>
        <source>Reset device is failed</source>
        <translation>No se pudo restablecer el dispositivo</translation>
    </message>
    <message>
        <source>Reset device is successful</source>
        <translation>Dispositivo restablecido correctamente</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>Restaurar valores predeterminados</translation>
    </message>
    <message>
        <source>SO PIN</source>
        <translation>PIN de SO</translation>
    </message>
    <message>
        <source>SO PIN Setup</source>
        <translation>Configuración del PIN de SO</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Secret Key</source>
        <translation>Clave secreta</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Seleccionar todo</translation>
    </message>
    <message>
        <source>Selected Token</source>
        <translation>Token seleccionado</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Número de serie</translation>
    </message>
    <message>
        <source>Set PIN failed</source>
        <translation>No se pudo establecer el PIN</translation>
    </message>
    <message>
        <source>Set Lumora PIN</source>
        <translation>Establecer PIN de Lumora</translation>
    </message>
    <message>
        <source>Signature algorithm</source>
        <translation>Algoritmo de firma</translation>
    </message>
    <message>
        <source>Signature hash algorithm</source>
        <translation>Algoritmo hash de firma</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>Sujeto</translation>
    </message>
    <message>
        <source>Supported functions</source>
        <translation>Funciones admitidas</translation>
    </message>
    <message>
        <source>Tap your Lumora twice on your reader</source>
        <translation>Acerque su Lumora dos veces al lector</translation>
    </message>
    <message>
        <source>The fingerprint already exists</source>
        <translation>La huella dactilar ya existe</translation>
    </message>
    <message>
        <source>This will remove ALL Certificates from the Lumora</source>
        <translation>Esto eliminará TODOS los certificados de la Lumora</translation>
    </message>
    <message>
        <source>This will remove ALL OTP slots from the Lumora</source>
        <translation>Esto eliminará TODAS las ranuras OTP de la Lumora</translation>
    </message>
    <message>
        <source>This will remove ALL fingerprint from the Lumora</source>
        <translation>Esto eliminará TODAS las huellas dactilares de la Lumora</translation>
    </message>
    <message>
        <source>This will remove ALL keys from the Lumora</source>
        <translation>Esto eliminará TODAS las llaves de la Lumora</translation>
    </message>
    <message>
        <source>This will remove the OTP slot from the Lumora</source>
        <translation>Esto eliminará la ranura OTP de la Lumora</translation>
    </message>
    <message>
        <source>This will remove the key from the Lumora</source>
        <translation>Esto eliminará la llave de la Lumora</translation>
    </message>
    <message>
        <source>This will remove your Certificate from the Lumora</source>
        <translation>Esto eliminará su certificado de la Lumora</translation>
    </message>
    <message>
        <source>This will remove your fingerprint from the Lumora</source>
        <translation>Esto eliminará su huella dactilar de la Lumora</translation>
    </message>
    <message>
        <source>This will reset ALL OTP data</source>
        <translation>Esto restablecerá TODOS los datos OTP</translation>
    </message>
    <message>
        <source>This will reset your Lumora</source>
        <translation>Esto restablecerá su Lumora</translation>
    </message>
    <message>
        <source>Thumbprint</source>
        <translation>Huella digital del certificado</translation>
    </message>
    <message>
        <source>Token Label</source>
        <translation>Etiqueta del token</translation>
    </message>
    <message>
        <source>Token Label Setup</source>
        <translation>Configuración de la etiqueta del token</translation>
    </message>
    <message>
        <source>Touch your Lumora</source>
        <translation>Toque su Lumora</translation>
    </message>
    <message>
        <source>Touch your Lumora twice within 10 seconds</source>
        <translation>Toque su Lumora dos veces en 10 segundos</translation>
    </message>
    <message>
        <source>Unblock User PIN</source>
        <translation>Desbloquear PIN de usuario</translation>
    </message>
    <message>
        <source>Unblock user PIN failed</source>
        <translation>No se pudo desbloquear el PIN de usuario</translation>
    </message>
    <message>
        <source>Unblock user PIN successful</source>
        <translation>PIN de usuario desbloqueado correctamente</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>Desbloquear</translation>
    </message>
    <message>
        <source>Use KYV Default SO PIN</source>
        <translation>Usar el PIN de SO predeterminado de KYV</translation>
    </message>
    <message>
        <source>Use KYV Default Token Label</source>
        <translation>Usar la etiqueta de token predeterminada de KYV</translation>
    </message>
    <message>
        <source>Use KYV Default User PIN</source>
        <translation>Usar el PIN de usuario predeterminado de KYV</translation>
    </message>
    <message>
        <source>User Manual</source>
        <translation>Manual del usuario</translation>
    </message>
    <message>
        <source>The user manual could not be opened. You can copy its address:</source>
        <translation>No se pudo abrir el manual del usuario. Puede copiar su dirección:</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>PIN de usuario</translation>
    </message>
    <message>
        <source>User PIN Setup</source>
        <translation>Configuración del PIN de usuario</translation>
    </message>
    <message>
        <source>Valid from</source>
        <translation>Válido desde</translation>
    </message>
    <message>
        <source>Valid from %1$@ to %2$@</source>
        <translation>Válido desde el %1$@ hasta el %2$@</translation>
    </message>
    <message>
        <source>Valid to</source>
        <translation>Válido hasta</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versión</translation>
    </message>
    <message>
        <source>Version release</source>
        <translation>Versión publicada</translation>
    </message>
    <message>
        <source>We&apos;re ready, please place your finger</source>
        <translation>Todo listo, coloque el dedo</translation>
    </message>
    <message>
        <source>Wrong PIN</source>
        <translation>PIN incorrecto</translation>
    </message>
    <message>
        <source>Communication with the Lumora failed</source>
        <translation>No se pudo comunicar con la Lumora</translation>
    </message>
    <message>
        <source>Wrong PIN.  Please re-insert the Lumora to retry</source>
        <translation>PIN incorrecto.  Vuelva a insertar la Lumora para reintentarlo</translation>
    </message>
    <message>
        <source>Your new PIN must be different from your old PIN</source>
        <translation>El PIN nuevo debe ser distinto del anterior</translation>
    </message>
    <message>
        <source>credentialId</source>
        <translation>ID de credencial</translation>
    </message>
    <message>
        <source>rpId</source>
        <translation>ID de RP</translation>
    </message>
    <message>
        <source>rpIdHash</source>
        <translation>Hash del ID de RP</translation>
    </message>
    <message>
        <source>support credential management</source>
        <translation>admite la gestión de credenciales</translation>
    </message>
    <message>
        <source>32 hexadecimal digits</source>
        <translation>32 dígitos hexadecimales</translation>
    </message>
    <message>
        <source>The secret key is not Base32 or Base64</source>
        <translation>La clave secreta no está en Base32 ni en Base64</translation>
    </message>
    <message>
        <source>The secret key is too long for the Lumora</source>
        <translation>La clave secreta es demasiado larga para la Lumora</translation>
    </message>
</context>
</TS>
