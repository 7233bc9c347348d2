<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_Hans" sourcelanguage="en">
<context>
    <name>Localizable</name>
    <message>
        <source>The keyring could not be read, so the saved default PINs are not available</source>
        <translation>无法读取密钥环，因此已保存的默认 PIN 不可用</translation>
    </message>
    <message>
        <source>Initialization needs a default SO PIN and user PIN: set them in Default Settings</source>
        <translation>初始化需要默认 SO PIN 和用户 PIN：请在默认设置中设置</translation>
    </message>
    <message>
        <source>Failed to export certificate</source>
        <translation>导出证书失败</translation>
    </message>
    <message>
        <source>%1$@ retries left</source>
        <translation>剩余 %1$@ 次重试</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ characters</source>
        <translation>%1$@ 至 %2$@ 个字符</translation>
    </message>
    <message>
        <source>%1$@ to %2$@ bytes of UTF-8</source>
        <translation>%1$@ 至 %2$@ 个字节（UTF-8）</translation>
    </message>
    <message>
        <source>AAGUID</source>
        <translation>AAGUID</translation>
    </message>
    <message>
        <source>Varnel Console</source>
        <translation>Varnel 控制台</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Add Certificate</source>
        <translation>添加证书</translation>
    </message>
    <message>
        <source>Add New Slot</source>
        <translation>添加新槽位</translation>
    </message>
    <message>
        <source>Algorithm</source>
        <translation>算法</translation>
    </message>
    <message>
        <source>All data and credentials on this key will be cleared</source>
        <translation>此密钥上的所有数据和凭据都将被清除</translation>
    </message>
    <message>
        <source>Almost there! Adjust slightly</source>
        <translation>快好了！请稍微调整一下</translation>
    </message>
    <message>
        <source>Append Card Serial Number to Label</source>
        <translation>在标签后附加卡序列号</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Application Note</source>
        <translation>应用说明</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>返回</translation>
    </message>
    <message>
        <source>Blank Token</source>
        <translation>空白令牌</translation>
    </message>
    <message>
        <source>CRL signing</source>
        <translation>CRL 签名</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Certificate</source>
        <translation>证书</translation>
    </message>
    <message>
        <source>Certificate Manager</source>
        <translation>证书管理器</translation>
    </message>
    <message>
        <source>Certificate details</source>
        <translation>证书详细信息</translation>
    </message>
    <message>
        <source>Certificate import successful</source>
        <translation>证书导入成功</translation>
    </message>
    <message>
        <source>Certificate signing</source>
        <translation>证书签名</translation>
    </message>
    <message>
        <source>Change OTP PIN</source>
        <translation>更改 OTP PIN 码</translation>
    </message>
    <message>
        <source>Change Lumora PIN</source>
        <translation>更改 Lumora PIN 码</translation>
    </message>
    <message>
        <source>Change SO PIN</source>
        <translation>更改 SO PIN 码</translation>
    </message>
    <message>
        <source>Change User PIN</source>
        <translation>更改用户 PIN 码</translation>
    </message>
    <message>
        <source>Confirm PIN</source>
        <translation>确认 PIN 码</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Copyright © 2026 the Varnel developers. All rights reserved.
Varnel comes with no warranty, to the extent permitted by law.</source>
        <translation>版权所有 © 2026 Varnel 开发者。保留所有权利。
在法律允许的范围内，Varnel 不提供任何担保。</translation>
    </message>
    <message>
        <source>Credential deletion failed</source>
        <translation>删除凭据失败</translation>
    </message>
    <message>
        <source>Current PIN</source>
        <translation>当前 PIN 码</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>数据加密</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>仅解密</translation>
    </message>
    <message>
        <source>The default PIN could not be saved in the keyring and is kept only until Varnel quits</source>
        <translation>无法将默认 PIN 保存到密钥环，仅保留到 Varnel 退出为止</translation>
    </message>
    <message>
        <source>Default Settings</source>
        <translation>默认设置</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>数字签名</translation>
    </message>
    <message>
        <source>Digits</source>
        <translation>位数</translation>
    </message>
    <message>
        <source>Document Support</source>
        <translation>文档支持</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>仅加密</translation>
    </message>
    <message>
        <source>Enter the OTP PIN</source>
        <translation>请输入 OTP PIN 码</translation>
    </message>
    <message>
        <source>Enter the OTP administrator key</source>
        <translation>请输入 OTP 管理员密钥</translation>
    </message>
    <message>
        <source>Enter the PIN for your Lumora</source>
        <translation>请输入您的 Lumora 的 PIN 码</translation>
    </message>
    <message>
        <source>Enter the SO PIN</source>
        <translation>请输入 SO PIN 码</translation>
    </message>
    <message>
        <source>Enter the default SO PIN when logging in for the first time</source>
        <translation>首次登录时请输入默认 SO PIN 码</translation>
    </message>
    <message>
        <source>Enter the default User PIN when logging in for the first time</source>
        <translation>首次登录时请输入默认用户 PIN 码</translation>
    </message>
    <message>
        <source>Enter the user PIN</source>
        <translation>请输入用户 PIN 码</translation>
    </message>
    <message>
        <source>Error Limit</source>
        <translation>错误次数上限</translation>
    </message>
    <message>
        <source>Export Certificate</source>
        <translation>导出证书</translation>
    </message>
    <message>
        <source>FIDO</source>
        <translation>FIDO</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>恢复出厂设置</translation>
    </message>
    <message>
        <source>Failed to add new OTP setting</source>
        <translation>添加新的 OTP 设置失败</translation>
    </message>
    <message>
        <source>Failed to import certificate</source>
        <translation>导入证书失败</translation>
    </message>
    <message>
        <source>Fingerprint</source>
        <translation>指纹</translation>
    </message>
    <message>
        <source>Fingerprint deletion failed</source>
        <translation>删除指纹失败</translation>
    </message>
    <message>
        <source>Fingerprint enrollment failure</source>
        <translation>指纹录入失败</translation>
    </message>
    <message>
        <source>Firmware version</source>
        <translation>固件版本</translation>
    </message>
    <message>
        <source>General</source>
        <translation>常规</translation>
    </message>
    <message>
        <source>Got it! Keep going</source>
        <translation>已采集！请继续</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>主页</translation>
    </message>
    <message>
        <source>Initialization</source>
        <translation>初始化</translation>
    </message>
    <message>
        <source>Initialization Failed</source>
        <translation>初始化失败</translation>
    </message>
    <message>
        <source>Initialization successful</source>
        <translation>初始化成功</translation>
    </message>
    <message>
        <source>Insert your Lumora</source>
        <translation>请插入您的 Lumora</translation>
    </message>
    <message>
        <source>Issued by</source>
        <translation>颁发者</translation>
    </message>
    <message>
        <source>Issued to</source>
        <translation>颁发给</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>颁发机构</translation>
    </message>
    <message>
        <source>Key Slot</source>
        <translation>密钥槽</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>密钥协商</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>密钥加密</translation>
    </message>
    <message>
        <source>Key usage</source>
        <translation>密钥用法</translation>
    </message>
    <message>
        <source>Management</source>
        <translation>管理</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>模式</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Need a clearer read, keep it coming</source>
        <translation>需要更清晰的读取，请继续</translation>
    </message>
    <message>
        <source>New OTP setting is added</source>
        <translation>已添加新的 OTP 设置</translation>
    </message>
    <message>
        <source>New PIN</source>
        <translation>新 PIN 码</translation>
    </message>
    <message>
        <source>New PIN is set</source>
        <translation>新 PIN 码已设置</translation>
    </message>
    <message>
        <source>Nice and steady, keep going</source>
        <translation>很好，请保持并继续</translation>
    </message>
    <message>
        <source>No OTP record</source>
        <translation>没有 OTP 记录</translation>
    </message>
    <message>
        <source>No RP record</source>
        <translation>没有 RP 记录</translation>
    </message>
    <message>
        <source>No certificate record</source>
        <translation>没有证书记录</translation>
    </message>
    <message>
        <source>No empty slot available</source>
        <translation>没有可用的空槽位</translation>
    </message>
    <message>
        <source>No fingerprint record</source>
        <translation>没有指纹记录</translation>
    </message>
    <message>
        <source>Non-repudiation</source>
        <translation>不可否认</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>OTP Reset</source>
        <translation>OTP 重置</translation>
    </message>
    <message>
        <source>OTP Tool</source>
        <translation>OTP 工具</translation>
    </message>
    <message>
        <source>OTP reset is failed</source>
        <translation>OTP 重置失败</translation>
    </message>
    <message>
        <source>OTP reset is successful</source>
        <translation>OTP 重置成功</translation>
    </message>
    <message>
        <source>OTP slot deletion failed</source>
        <translation>删除 OTP 槽位失败</translation>
    </message>
    <message>
        <source>Original PIN is wrong</source>
        <translation>原 PIN 码错误</translation>
    </message>
    <message>
        <source>P12/PFX Password Required</source>
        <translation>需要 P12/PFX 密码</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN 码</translation>
    </message>
    <message>
        <source>PIN Authentication</source>
        <translation>PIN 码验证</translation>
    </message>
    <message>
        <source>PIN Set/Change</source>
        <translation>设置/更改 PIN 码</translation>
    </message>
    <message>
        <source>PIN is locked</source>
        <translation>PIN 码已锁定</translation>
    </message>
    <message>
        <source>PIN is not set</source>
        <translation>未设置 PIN 码</translation>
    </message>
    <message>
        <source>PIN is set</source>
        <translation>已设置 PIN 码</translation>
    </message>
    <message>
        <source>PIN length must be %1$@ to %2$@ characters</source>
        <translation>PIN 码长度必须为 %1$@ 至 %2$@ 个字符</translation>
    </message>
    <message>
        <source>PIN length must be %1$@ to %2$@ bytes of UTF-8</source>
        <translation>PIN 码长度必须为 %1$@ 至 %2$@ 个字节（UTF-8）</translation>
    </message>
    <message>
        <source>PINs do not match</source>
        <translation>PIN 码不一致</translation>
    </message>
    <message>
        <source>PKI</source>
        <translation>PKI</translation>
    </message>
    <message>
        <source>PKI Rename</source>
        <translation>PKI 重命名</translation>
    </message>
    <message>
        <source>Password is wrong</source>
        <translation>密码错误</translation>
    </message>
    <message>
        <source>Please enter the password used to protect the certificate</source>
        <translation>请输入保护该证书的密码</translation>
    </message>
    <message>
        <source>Please re-insert the Lumora</source>
        <translation>请重新插入 Lumora</translation>
    </message>
    <message>
        <source>Lumora Reset</source>
        <translation>Lumora 重置</translation>
    </message>
    <message>
        <source>Press your finger to begin</source>
        <translation>请按下手指开始</translation>
    </message>
    <message>
        <source>Public key</source>
        <translation>公钥</translation>
    </message>
    <message>
        <source>Public key information</source>
        <translation>公钥信息</translation>
    </message>
    <message>
        <source>Reinitialization will erase all the data</source>
        <translation>重新初始化将清除所有数据</translation>
    </message>
    <message>
        <source>Relying party - User name</source>
        <translation>依赖方 - 用户名</translation>
    </message>
    <message>
        <source>Rename Fingerprint</source>
        <translation>重命名指纹</translation>
    </message>
    <message>
        <source>Rename PKI failed</source>
        <translation>PKI 重命名失败</translation>
    </message>
    <message>
        <source>Rename PKI successful</source>
        <translation>PKI 重命名成功</translation>
    </message>
    <message>
        <source>Rename Slot</source>
        <translation>重命名槽位</translation>
    </message>
    <message>
        <source>Rename fingerprint failed</source>
        <translation>指纹重命名失败</translation>
    </message>
    <message>
        <source>Rename slot failed</source>
        <translation>槽位重命名失败</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Reset device is failed</source>
        <translation>设备重置失败</translation>
    </message>
    <message>
        <source>Reset device is successful</source>
        <translation>设备重置成功</translation>
    </message>
    <message>
        <source>Restore Default</source>
        <translation>恢复默认值</translation>
    </message>
    <message>
        <source>SO PIN</source>
        <translation>SO PIN 码</translation>
    </message>
    <message>
        <source>SO PIN Setup</source>
        <translation>SO PIN 码设置</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Secret Key</source>
        <translation>密钥</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Selected Token</source>
        <translation>已选令牌</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>序列号</translation>
    </message>
    <message>
        <source>Set PIN failed</source>
        <translation>设置 PIN 码失败</translation>
    </message>
    <message>
        <source>Set Lumora PIN</source>
        <translation>设置 Lumora PIN 码</translation>
    </message>
    <message>
        <source>Signature algorithm</source>
        <translation>签名算法</translation>
    </message>
    <message>
        <source>Signature hash algorithm</source>
        <translation>签名哈希算法</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Subject</source>
        <translation>使用者</translation>
    </message>
    <message>
        <source>Supported functions</source>
        <translation>支持的功能</translation>
    </message>
    <message>
        <source>Tap your Lumora twice on your reader</source>
        <translation>请将您的 Lumora 在读卡器上轻触两次</translation>
    </message>
    <message>
        <source>The fingerprint already exists</source>
        <translation>该指纹已存在</translation>
    </message>
    <message>
        <source>This will remove ALL Certificates from the Lumora</source>
        <translation>这将从 Lumora 中删除所有证书</translation>
    </message>
    <message>
        <source>This will remove ALL OTP slots from the Lumora</source>
        <translation>这将从 Lumora 中删除所有 OTP 槽位</translation>
    </message>
    <message>
        <source>This will remove ALL fingerprint from the Lumora</source>
        <translation>这将从 Lumora 中删除所有指纹</translation>
    </message>
    <message>
        <source>This will remove ALL keys from the Lumora</source>
        <translation>这将从 Lumora 中删除所有密钥</translation>
    </message>
    <message>
        <source>This will remove the OTP slot from the Lumora</source>
        <translation>这将从 Lumora 中删除该 OTP 槽位</translation>
    </message>
    <message>
        <source>This will remove the key from the Lumora</source>
        <translation>这将从 Lumora 中删除该密钥</translation>
    </message>
    <message>
        <source>This will remove your Certificate from the Lumora</source>
        <translation>这将从 Lumora 中删除您的证书</translation>
    </message>
    <message>
        <source>This will remove your fingerprint from the Lumora</source>
        <translation>这将从 Lumora 中删除您的指纹</translation>
    </message>
    <message>
        <source>This will reset ALL OTP data</source>
        <translation>这将重置所有 OTP 数据</translation>
    </message>
    <message>
        <source>This will reset your Lumora</source>
        <translation>这将重置您的 Lumora</translation>
    </message>
    <message>
        <source>Thumbprint</source>
        <translation>证书指纹</translation>
    </message>
    <message>
        <source>Token Label</source>
        <translation>令牌标签</translation>
    </message>
    <message>
        <source>Token Label Setup</source>
        <translation>令牌标签设置</translation>
    </message>
    <message>
        <source>Touch your Lumora</source>
        <translation>请触摸您的 Lumora</translation>
    </message>
    <message>
        <source>Touch your Lumora twice within 10 seconds</source>
        <translation>请在 10 秒内触摸您的 Lumora 两次</translation>
    </message>
    <message>
        <source>Unblock User PIN</source>
        <translation>解锁用户 PIN 码</translation>
    </message>
    <message>
        <source>Unblock user PIN failed</source>
        <translation>解锁用户 PIN 码失败</translation>
    </message>
    <message>
        <source>Unblock user PIN successful</source>
        <translation>解锁用户 PIN 码成功</translation>
    </message>
    <message>
        <source>Unlock</source>
        <translation>解锁</translation>
    </message>
    <message>
        <source>Use KYV Default SO PIN</source>
        <translation>使用 KYV 默认 SO PIN 码</translation>
    </message>
    <message>
        <source>Use KYV Default Token Label</source>
        <translation>使用 KYV 默认令牌标签</translation>
    </message>
    <message>
        <source>Use KYV Default User PIN</source>
        <translation>使用 KYV 默认用户 PIN 码</translation>
    </message>
    <message>
        <source>User Manual</source>
        <translation>用户手册</translation>
    </message>
    <message>
        <source>The user manual could not be opened. You can copy its address:</source>
        <translation>无法打开用户手册。您可以复制它的地址：</translation>
    </message>
    <message>
        <source>User PIN</source>
        <translation>用户 PIN 码</translation>
    </message>
    <message>
        <source>User PIN Setup</source>
        <translation>用户 PIN 码设置</translation>
    </message>
    <message>
        <source>Valid from</source>
        <translation>有效期自</translation>
    </message>
    <message>
        <source>Valid from %1$@ to %2$@</source>
        <translation>有效期从 %1$@ 到 %2$@</translation>
    </message>
    <message>
        <source>Valid to</source>
        <translation>有效期至</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Version release</source>
        <translation>发布版本</translation>
    </message>
    <message>
        <source>We&apos;re ready, please place your finger</source>
        <translation>已准备就绪，请放置手指</translation>
    </message>
    <message>
        <source>Wrong PIN</source>
        <translation>PIN 码错误</translation>
    </message>
    <message>
        <source>Communication with the Lumora failed</source>
        <translation>与 Lumora 通信失败</translation>
    </message>
    <message>
        <source>Wrong PIN.  Please re-insert the Lumora to retry</source>
        <translation>PIN 码错误。请重新插入 Lumora 后重试</translation>
    </message>
    <message>
        <source>Your new PIN must be different from your old PIN</source>
        <translation>新 PIN 码必须与旧 PIN 码不同</translation>
    </message>
    <message>
        <source>credentialId</source>
        <translation>凭据 ID</translation>
    </message>
    <message>
        <source>rpId</source>
        <translation>RP ID</translation>
    </message>
    <message>
        <source>rpIdHash</source>
        <translation>RP ID 哈希</translation>
    </message>
    <message>
        <source>support credential management</source>
        <translation>支持凭据管理</translation>
    </message>
    <message>
        <source>32 hexadecimal digits</source>
        <translation>32 位十六进制数字</translation>
    </message>
    <message>
        <source>The secret key is not Base32 or Base64</source>
        <translation>密钥不是 Base32 或 Base64 格式</translation>
    </message>
    <message>
        <source>The secret key is too long for the Lumora</source>
        <translation>密钥太长，无法写入 Lumora</translation>
    </message>
</context>
</TS>
